// The test twins' sim(commandJson): a JSON text in, handed to the
// simulated platform's control(), and its answer out as a JSON text. A
// command the platform cannot take throws an Error with its reason.
#pragma once

#include <node_api.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "common/node/node_addon.h"

namespace zem::node {

template <typename Platform>
napi_value simCommand(napi_env env, napi_callback_info info, Platform& platform) {
  size_t argc = 1;
  napi_value arg = nullptr;
  if (!check(env, napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr))) return nullptr;
  size_t length = 0;
  if (argc < 1 || napi_get_value_string_utf8(env, arg, nullptr, 0, &length) != napi_ok) {
    napi_throw_type_error(env, nullptr, "sim(commandJson)");
    return nullptr;
  }
  std::string text(length + 1, '\0');
  if (!check(env, napi_get_value_string_utf8(env, arg, text.data(), text.size(), &length))) return nullptr;
  text.resize(length);
  std::string answer;
  try {
    answer = platform.control(nlohmann::json::parse(text)).dump();
  } catch (const std::exception& e) {
    napi_throw_error(env, nullptr, e.what());
    return nullptr;
  }
  napi_value value = nullptr;
  if (!check(env, napi_create_string_utf8(env, answer.data(), answer.size(), &value))) return nullptr;
  return value;
}

}  // namespace zem::node
