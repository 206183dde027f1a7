#include "request_records.h"

namespace zem::passkeys {

namespace {

// The property's value when the object has it, else null.
napi_value property(napi_env env, napi_value object, const char* key) {
  bool has = false;
  if (napi_has_named_property(env, object, key, &has) != napi_ok || !has) return nullptr;
  napi_value value = nullptr;
  if (napi_get_named_property(env, object, key, &value) != napi_ok) return nullptr;
  return value;
}

bool isBuffer(napi_env env, napi_value value) {
  bool result = false;
  return value && napi_is_buffer(env, value, &result) == napi_ok && result;
}

Bytes copyBuffer(napi_env env, napi_value buffer) {
  void* data = nullptr;
  size_t length = 0;
  if (napi_get_buffer_info(env, buffer, &data, &length) != napi_ok || !data) return {};
  auto* bytes = static_cast<const std::uint8_t*>(data);
  return Bytes(bytes, bytes + length);
}

}  // namespace

std::optional<std::string> Str(napi_env env, napi_value object, const char* key) {
  napi_value value = property(env, object, key);
  napi_valuetype type = napi_undefined;
  if (!value || napi_typeof(env, value, &type) != napi_ok || type != napi_string) return std::nullopt;
  size_t length = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return std::nullopt;
  std::string text(length + 1, '\0');
  size_t copied = 0;
  if (napi_get_value_string_utf8(env, value, text.data(), text.size(), &copied) != napi_ok) return std::nullopt;
  text.resize(copied);
  return text;
}

std::optional<Bytes> DataProp(napi_env env, napi_value object, const char* key) {
  napi_value value = property(env, object, key);
  if (!isBuffer(env, value)) return std::nullopt;
  return copyBuffer(env, value);
}

std::vector<Bytes> DataList(napi_env env, napi_value object, const char* key) {
  std::vector<Bytes> list;
  napi_value value = property(env, object, key);
  bool isArray = false;
  if (!value || napi_is_array(env, value, &isArray) != napi_ok || !isArray) return list;
  std::uint32_t length = 0;
  napi_get_array_length(env, value, &length);
  for (std::uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr;
    // A getter that throws ends the walk: nothing more can be read.
    if (napi_get_element(env, value, i, &element) != napi_ok) break;
    if (isBuffer(env, element)) list.push_back(copyBuffer(env, element));
  }
  return list;
}

UserVerification UV(const std::optional<std::string>& text) {
  if (text == "required") return UserVerification::required;
  if (text == "discouraged") return UserVerification::discouraged;
  return UserVerification::preferred;
}

AttestationKind attestationKind(const std::optional<std::string>& text) {
  if (text == "direct") return AttestationKind::direct;
  if (text == "indirect") return AttestationKind::indirect;
  if (text == "enterprise") return AttestationKind::enterprise;
  return AttestationKind::none;
}

}  // namespace zem::passkeys
