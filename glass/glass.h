// zem_glass: shape(windowHandle, x, y, width, height, radius) and
// available() for the host's JavaScript.
#pragma once

#include <node_api.h>

#include "views.h"

namespace zem::glass {

inline constexpr const char* kIdentifier = "zem-glass";
inline constexpr const char* kGlassClassName = "NSGlassEffectView";
inline constexpr const char* kCornerRadiusSelector = "setCornerRadius:";
inline constexpr const char* kCornerRadiusKey = "cornerRadius";
inline constexpr int kMaterialHUDWindow = 13;
inline constexpr int kBlendingBehindWindow = 0;
inline constexpr int kStateActive = 1;
inline constexpr int kWindowBelow = -1;
inline constexpr int kResizingStretch = 1;

// What shape() does with the view the handle points to, once its numbers
// are read.
void shapeView(Views& views, const Object& handleView, double x, double y, double width, double height, double radius);
Object RoundedMask(Views& views, double radius);

napi_value Shape(napi_env env, napi_callback_info info);
napi_value Available(napi_env env, napi_callback_info info);
// Puts shape and available on `exports`.
napi_value registerGlass(napi_env env, napi_value exports);

}  // namespace zem::glass
