#include <cstring>

#include "common/node/node_addon.h"
#include "passkeys.h"
#include "request_records.h"

namespace zem::passkeys {

namespace {

bool exceptionPending(napi_env env) {
  bool pending = false;
  return napi_is_exception_pending(env, &pending) == napi_ok && pending;
}

// Throws `message` unless a getter's exception is already on its way.
napi_value fail(napi_env env, const char* message) {
  if (!exceptionPending(env)) napi_throw_error(env, nullptr, message);
  return nullptr;
}

std::vector<Object> descriptors(Platform& platform, const std::vector<Bytes>& ids) {
  std::vector<Object> list;
  list.reserve(ids.size());
  for (const Bytes& id : ids) list.push_back(platform.descriptor(id));
  return list;
}

// The window of the view whose address the handle holds, or none.
Object presentationWindow(napi_env env, Platform& platform, size_t argc, napi_value handle) {
  bool isBuffer = false;
  if (argc < 2 || napi_is_buffer(env, handle, &isBuffer) != napi_ok || !isBuffer) return nullptr;
  void* data = nullptr;
  size_t length = 0;
  if (napi_get_buffer_info(env, handle, &data, &length) != napi_ok) return nullptr;
  Bytes copy(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + length);
  if (copy.size() < 8) return nullptr;
  std::uint64_t address = 0;
  std::memcpy(&address, copy.data(), sizeof address);
  return platform.viewWindow(address);
}

}  // namespace

napi_value Available(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  if (!node::check(env, napi_get_boolean(env, atLeast(passkeyPlatform().systemVersion(), 13, 5, 0), &result)))
    return nullptr;
  return result;
}

napi_value Request(napi_env env, napi_callback_info info) {
  Platform& platform = passkeyPlatform();
  const SystemVersion version = platform.systemVersion();
  if (!atLeast(version, 13, 5, 0)) return fail(env, "Passkeys need macOS 13.5 or newer.");

  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  if (!node::check(env, napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr))) return nullptr;
  if (argc == 0) return fail(env, "request(options, windowHandle)");
  napi_value options = argv[0];

  auto kind = Str(env, options, "kind");
  auto rpId = Str(env, options, "rpId");
  auto origin = Str(env, options, "origin");
  auto challenge = DataProp(env, options, "challenge");
  if (!kind || !rpId || !origin || !challenge) return fail(env, "kind, rpId, origin and challenge are required.");

  Object window = presentationWindow(env, platform, argc, argv[1]);

  const bool useClientData = *origin != "https://" + *rpId;
  Object provider = platform.provider(*rpId);
  Object clientData = useClientData ? platform.clientData(*challenge, *origin) : nullptr;

  const UserVerification userVerification = UV(Str(env, options, "uv"));

  Object request;
  if (*kind == "get") {
    std::vector<Bytes> allow = DataList(env, options, "allow");
    request = useClientData ? platform.assertionRequestWithClientData(provider, clientData)
                            : platform.assertionRequest(provider, *challenge);
    if (!allow.empty()) platform.setAllowedCredentials(request, descriptors(platform, allow));
    platform.setUserVerificationPreference(request, userVerification);
  } else if (*kind == "create") {
    auto userId = DataProp(env, options, "userId");
    std::string name = Str(env, options, "name").value_or("");
    if (!userId) return fail(env, "userId is required to create a passkey.");
    request = useClientData ? platform.registrationRequestWithClientData(provider, clientData, name, *userId)
                            : platform.registrationRequest(provider, *challenge, name, *userId);
    if (auto displayName = Str(env, options, "displayName"); displayName && !displayName->empty()) {
      platform.setDisplayName(request, *displayName);
    }
    platform.setAttestationPreference(request, attestationKind(Str(env, options, "attestation")));
    platform.setUserVerificationPreference(request, userVerification);
    if (atLeast(version, 14, 4, 0)) {
      std::vector<Bytes> exclude = DataList(env, options, "exclude");
      if (!exclude.empty()) platform.setExcludedCredentials(request, descriptors(platform, exclude));
    }
  } else {
    return fail(env, "kind must be get or create.");
  }
  // A getter threw on the way: its exception goes to the caller, and no
  // request is started.
  if (exceptionPending(env)) return nullptr;

  auto job = std::make_unique<Job>();
  napi_value promise = nullptr;
  napi_value name = nullptr;
  if (!node::check(env, napi_create_promise(env, &job->deferred, &promise)) ||
      !node::check(env, napi_create_string_utf8(env, "zem-passkey", NAPI_AUTO_LENGTH, &name)))
    return nullptr;
  auto slot = std::make_shared<JobSlot>();
  auto finalizeData = std::make_unique<std::shared_ptr<JobSlot>>(slot);
  Job* context = job.get();
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, finalizeData.get(), finalizeJob, context,
                                      CallJs, &job->tsfn) != napi_ok) {
    // Nothing could carry an outcome back: start nothing.
    return fail(env, kFailedMessage);
  }
  // Handed over: Node owns the finalizer's data, the slot owns the Job.
  finalizeData.release();
  slot->job = std::move(job);
  Start(platform, request, window, std::move(slot));
  return promise;
}

napi_value registerPasskeys(napi_env env, napi_value exports) {
  return node::defineFunctions(env, exports, {{"request", Request}, {"available", Available}});
}

}  // namespace zem::passkeys
