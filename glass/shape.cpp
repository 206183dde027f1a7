#include <cstring>

#include "common/node/node_addon.h"
#include "glass.h"

namespace zem::glass {

Object RoundedMask(Views& views, double radius) {
  const double side = 2 * radius + 1;
  Object image = views.makeImage(side, side, false, [&views, radius](const Rect& rect) {
    views.setFillBlack();
    views.fillRoundedRect(rect, radius, radius);
    return true;
  });
  views.setCapInsets(image, {radius, radius, radius, radius});
  views.setResizingMode(image, kResizingStretch);
  return image;
}

void shapeView(Views& views, const Object& handleView, double x, double y, double width, double height, double radius) {
  Object target;
  if (Object window = views.window(handleView)) target = views.contentView(window);
  if (!target) target = handleView;
  if (!target) return;

  Object glass;
  for (const Object& subview : views.subviews(target)) {
    if (views.identifier(subview) == kIdentifier) {
      glass = subview;
      break;
    }
  }
  if (width <= 0 || height <= 0) {
    if (glass) views.removeFromSuperview(glass);
    return;
  }
  if (!views.isFlipped(target)) y = views.bounds(target).height - y - height;
  const Rect frame{x, y, width, height};
  if (!glass) {
    if (Object glassClass = views.classNamed(kGlassClassName)) {
      glass = views.makeView(glassClass, frame);
    } else {
      glass = views.makeVisualEffectView(frame);
      views.setMaterial(glass, kMaterialHUDWindow);
      views.setBlendingMode(glass, kBlendingBehindWindow);
      views.setState(glass, kStateActive);
    }
    views.setIdentifier(glass, kIdentifier);
    views.addSubview(target, glass, kWindowBelow, nullptr);
  }
  views.setFrame(glass, frame);
  if (views.respondsToSelector(glass, kCornerRadiusSelector)) {
    views.setNumberForKey(glass, radius, kCornerRadiusKey);
  } else if (views.isVisualEffectView(glass)) {
    views.setMaskImage(glass, RoundedMask(views, radius));
  }
}

// Never throws: a call that fails, or arguments it cannot use, end the
// call with nothing done.
napi_value Shape(napi_env env, napi_callback_info info) {
  size_t argc = 6;
  napi_value argv[6] = {};
  if (!node::ok(napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr)) || argc < 6) return nullptr;
  // Hosts whose Node-API does not check the type end the process when a
  // value that is no Buffer reaches napi_get_buffer_info.
  bool isBuffer = false;
  if (!node::ok(napi_is_buffer(env, argv[0], &isBuffer)) || !isBuffer) return nullptr;
  void* data = nullptr;
  size_t length = 0;
  if (!node::ok(napi_get_buffer_info(env, argv[0], &data, &length)) || length < 8 || !data) return nullptr;
  std::uint64_t address = 0;
  std::memcpy(&address, data, sizeof address);

  Views& views = glassViews();
  Object view = views.viewAt(address);
  if (!view) return nullptr;
  // A value that is no number reads as 0, as before.
  double numbers[5] = {};
  for (int i = 0; i < 5; ++i)
    if (!node::ok(napi_get_value_double(env, argv[i + 1], &numbers[i]))) numbers[i] = 0;
  shapeView(views, view, numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]);
  return nullptr;
}

napi_value Available(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  if (!node::ok(napi_get_boolean(env, true, &result))) return nullptr;
  return result;
}

napi_value registerGlass(napi_env env, napi_value exports) {
  return node::defineFunctions(env, exports, {{"shape", Shape}, {"available", Available}});
}

}  // namespace zem::glass
