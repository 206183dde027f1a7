#include <cstring>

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

void shapeView(Views& views, const Object& handleView, double x, double y, double width, double height,
               double radius) {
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

napi_value Shape(napi_env env, napi_callback_info info) {
  size_t argc = 6;
  napi_value argv[6] = {};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 6) return nullptr;
  // Hosts whose Node-API does not check the type end the process when a
  // value that is no Buffer reaches napi_get_buffer_info.
  bool isBuffer = false;
  if (napi_is_buffer(env, argv[0], &isBuffer) != napi_ok || !isBuffer) return nullptr;
  void* data = nullptr;
  size_t length = 0;
  if (napi_get_buffer_info(env, argv[0], &data, &length) != napi_ok || length < 8 || !data) return nullptr;
  std::uint64_t address = 0;
  std::memcpy(&address, data, sizeof address);

  Views& views = glassViews();
  Object view = views.viewAt(address);
  if (!view) return nullptr;
  double numbers[5] = {};
  for (int i = 0; i < 5; ++i) napi_get_value_double(env, argv[i + 1], &numbers[i]);
  shapeView(views, view, numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]);
  return nullptr;
}

napi_value Available(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  napi_get_boolean(env, true, &result);
  return result;
}

napi_value registerGlass(napi_env env, napi_value exports) {
  napi_value function = nullptr;
  napi_create_function(env, "shape", NAPI_AUTO_LENGTH, Shape, nullptr, &function);
  napi_set_named_property(env, exports, "shape", function);
  napi_create_function(env, "available", NAPI_AUTO_LENGTH, Available, nullptr, &function);
  napi_set_named_property(env, exports, "available", function);
  return exports;
}

}  // namespace zem::glass
