#include "common/node/node_addon.h"
#include "passkeys.h"
#include "request_records.h"
#include "webauthn/webauthn.h"

namespace zem::passkeys {

namespace {

bool exceptionPending(napi_env env) {
  bool pending = false;
  return napi_is_exception_pending(env, &pending) == napi_ok && pending;
}

// Throws `message` unless a getter's exception is already on its way.
napi_value fail(napi_env env, const std::string& message) {
  if (!exceptionPending(env)) napi_throw_error(env, nullptr, message.c_str());
  return nullptr;
}

// The promise and the thread-safe function of a new request; the slot
// holds its Job. Nothing (with an exception) when they could not be made.
napi_value startJob(napi_env env, std::shared_ptr<JobSlot>& slot) {
  auto job = std::make_unique<Job>();
  napi_value promise = nullptr;
  napi_value name = nullptr;
  if (!node::check(env, napi_create_promise(env, &job->deferred, &promise)) ||
      !node::check(env, napi_create_string_utf8(env, "zem-passkey", NAPI_AUTO_LENGTH, &name)))
    return nullptr;
  slot = std::make_shared<JobSlot>();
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
  return promise;
}

// Hands a request, made over the hash of its client data, to the
// authenticator with a promise for its answer; the promise, or nothing
// when a getter threw on the way (its exception goes to the caller, and no
// request is started).
template <typename Request, typename Call>
napi_value start(napi_env env, Request& request, Bytes clientData, Call call) {
  if (exceptionPending(env)) return nullptr;
  request.clientDataHash = webauthn::sha256(clientData);
  std::shared_ptr<JobSlot> slot;
  napi_value promise = startJob(env, slot);
  if (!promise) return nullptr;
  call([slot, clientData = std::move(clientData)](const auto& answer) { Finish(*slot, resultOf(answer, clientData)); });
  return promise;
}

}  // namespace

napi_value Available(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  if (!node::check(env, napi_get_boolean(env, !passkeyAuthenticator().missing(), &result))) return nullptr;
  return result;
}

napi_value Request(napi_env env, napi_callback_info info) {
  Authenticator& authenticator = passkeyAuthenticator();
  if (auto missing = authenticator.missing()) return fail(env, *missing);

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

  // The window handle is not read: the desktop's authentication agent
  // places its own dialog.

  // A request made from the challenge alone carries the relying party's
  // own origin; any other origin goes into the client data as given.
  const std::string expected = "https://" + *rpId;
  const bool useClientData = *origin != expected;
  const std::string& clientOrigin = useClientData ? *origin : expected;

  const UserVerification userVerification = UV(Str(env, options, "uv"));

  if (*kind == "get") {
    AssertionRequest request;
    request.rpId = *rpId;
    request.allowIds = DataList(env, options, "allow");
    request.userVerification = userVerification;
    return start(env, request, webauthn::clientDataJSON("webauthn.get", *challenge, clientOrigin),
                 [&](auto done) { authenticator.getAssertion(std::move(request), std::move(done)); });
  }
  if (*kind == "create") {
    auto userId = DataProp(env, options, "userId");
    std::string name = Str(env, options, "name").value_or("");
    if (!userId) return fail(env, "userId is required to create a passkey.");
    CredentialRequest request;
    request.rpId = *rpId;
    request.userHandle = *userId;
    request.name = name;
    request.userVerification = userVerification;
    if (auto displayName = Str(env, options, "displayName"); displayName && !displayName->empty()) {
      request.displayName = *displayName;
    }
    request.attestation = attestationKind(Str(env, options, "attestation"));
    request.excludeIds = DataList(env, options, "exclude");
    return start(env, request, webauthn::clientDataJSON("webauthn.create", *challenge, clientOrigin),
                 [&](auto done) { authenticator.makeCredential(std::move(request), std::move(done)); });
  }
  return fail(env, "kind must be get or create.");
}

napi_value registerPasskeys(napi_env env, napi_value exports) {
  return node::defineFunctions(env, exports, {{"request", Request}, {"available", Available}});
}

}  // namespace zem::passkeys
