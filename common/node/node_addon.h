// What every Node-API addon of ours shares: the two entry points Node looks
// for, functions put on the exports from a table, and checks of the status
// each Node-API call returns. Header-only: the addons are also built on
// their own (addons/, with cmake-js), without the project's libraries.
#pragma once

#include <node_api.h>

#include <initializer_list>

namespace zem::node {

// True when a Node-API call succeeded. For code that must never throw (the
// glass addon): a failure just ends what it was doing.
inline bool ok(napi_status status) { return status == napi_ok; }

// True when a Node-API call succeeded; otherwise throws an Error naming
// Node-API's own reason, unless an exception is already on its way (a
// getter's, say: it reaches the caller as it is), and gives false.
inline bool check(napi_env env, napi_status status) {
  if (status == napi_ok) return true;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return false;
  const napi_extended_error_info* info = nullptr;
  const char* reason = napi_get_last_error_info(env, &info) == napi_ok && info && info->error_message
                           ? info->error_message
                           : "Node-API call failed";
  napi_throw_error(env, nullptr, reason);
  return false;
}

struct Function {
  const char* name;
  napi_callback callback;
};

// Puts each function on `exports` under its name; `exports`, or nothing
// with an exception when one could not be made.
inline napi_value defineFunctions(napi_env env, napi_value exports, std::initializer_list<Function> functions) {
  for (const Function& f : functions) {
    napi_value function = nullptr;
    if (!check(env, napi_create_function(env, f.name, NAPI_AUTO_LENGTH, f.callback, nullptr, &function)) ||
        !check(env, napi_set_named_property(env, exports, f.name, function)))
      return nullptr;
  }
  return exports;
}

}  // namespace zem::node

// The module's entry points: built against Node-API 8, initialised by
// `init(env, exports)`. The addon's version script shows the host these two
// and nothing else.
#define ZEM_NODE_ADDON(init)                                                                                   \
  extern "C" __attribute__((visibility("default"))) int32_t node_api_module_get_api_version_v1() { return 8; } \
  extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env,           \
                                                                                       napi_value exports) {   \
    return init(env, exports);                                                                                 \
  }
