// zem_glass: shape(windowHandle, x, y, width, height, radius) and
// available() for the host's JavaScript.
#pragma once

#include <node_api.h>

#include <cstdint>

#include "blur_region.h"
#include "desktop.h"

namespace zem::glass {

// What shape() does once its numbers are read: a width or height of 0 or
// less clears the blur behind the window the handle names; a frame that is
// not finite changes nothing; otherwise the blur is the frame, rounded by
// its radius, inside the window, cleared when none of it is.
void shapeWindow(Desktop& desktop, std::uint64_t handle, const Frame& frame);

napi_value Shape(napi_env env, napi_callback_info info);
napi_value Available(napi_env env, napi_callback_info info);
// Puts shape and available on `exports`.
napi_value registerGlass(napi_env env, napi_value exports);

}  // namespace zem::glass
