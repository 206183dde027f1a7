// zem_passkeys: request(options, windowHandle) and available() for the
// host's JavaScript, on the platform the addon's entry file wires.
#pragma once

#include <node_api.h>

#include "platform.h"

namespace zem::passkeys {

napi_value Request(napi_env env, napi_callback_info info);
napi_value Available(napi_env env, napi_callback_info info);
// Puts request and available on `exports`.
napi_value registerPasskeys(napi_env env, napi_value exports);

}  // namespace zem::passkeys
