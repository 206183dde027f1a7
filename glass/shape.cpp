#include <cmath>
#include <cstring>

#include "common/node/node_addon.h"
#include "glass.h"

namespace zem::glass {

void shapeWindow(Desktop& desktop, std::uint64_t handle, const Frame& frame) {
  const auto window = desktop.windowOf(handle);
  if (!window) return;
  // NaN is not "0 or less": it falls to the finiteness check below.
  if (frame.width <= 0 || frame.height <= 0) {
    desktop.clearBlur(*window);
    return;
  }
  if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || !std::isfinite(frame.width) ||
      !std::isfinite(frame.height)) {
    return;
  }
  const auto size = desktop.sizeOf(*window);
  if (!size) return;
  BlurRegion region{pixelShape(frame, size->scale), {}};
  region.rects = rowsInside(region.shape, size->width, size->height);
  if (region.rects.empty()) {
    desktop.clearBlur(*window);
  } else {
    desktop.setBlur(*window, region);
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
  std::uint64_t handle = 0;
  std::memcpy(&handle, data, sizeof handle);

  // A value that is no number reads as 0.
  double numbers[5] = {};
  for (int i = 0; i < 5; ++i)
    if (!node::ok(napi_get_value_double(env, argv[i + 1], &numbers[i]))) numbers[i] = 0;
  shapeWindow(glassDesktop(), handle, {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]});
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
