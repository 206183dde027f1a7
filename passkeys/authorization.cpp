#include <utility>

#include "request_records.h"

namespace zem::passkeys {

void Start(Platform& platform, const Object& request, const Object& window, std::shared_ptr<JobSlot> slot) {
  auto delegate = std::make_shared<ZMPasskeyDelegate>();
  delegate->window = window;
  delegate->job = std::move(slot);
  delegate->keepAlive = delegate;
  delegate->controller = platform.controller(request);
  platform.setDelegate(delegate->controller, delegate);
  platform.setPresentationContextProvider(delegate->controller, delegate);
  platform.performRequests(delegate->controller);
}

Object presentationAnchor(ZMPasskeyDelegate& delegate) {
  Platform& platform = passkeyPlatform();
  if (Object window = delegate.window.lock()) return window;
  if (Object window = platform.keyWindow()) return window;
  return platform.mainWindow();
}

void didCompleteWithAuthorization(const std::shared_ptr<ZMPasskeyDelegate>& delegate, const Credential& credential) {
  auto result = std::make_unique<Result>();
  switch (credential.kind) {
    case Credential::Kind::platformAssertion:
      result->ok = true;
      result->credentialId = credential.credentialID;
      result->clientDataJSON = credential.rawClientDataJSON;
      result->authenticatorData = credential.rawAuthenticatorData;
      result->signature = credential.signature;
      result->userHandle = credential.userID;
      break;
    case Credential::Kind::platformRegistration:
      result->ok = true;
      result->credentialId = credential.credentialID;
      result->clientDataJSON = credential.rawClientDataJSON;
      result->attestationObject = credential.rawAttestationObject;
      break;
    case Credential::Kind::other:
      result->code = -1;
      result->message = "Unexpected credential type.";
      break;
  }
  Finish(delegate, std::move(result));
}

void didCompleteWithError(const std::shared_ptr<ZMPasskeyDelegate>& delegate, const PlatformError& error) {
  auto result = std::make_unique<Result>();
  result->code = error.code;
  result->message = error.localizedDescription.value_or(kFailedMessage);
  Finish(delegate, std::move(result));
}

void Finish(const std::shared_ptr<ZMPasskeyDelegate>& delegate, std::unique_ptr<Result> result) {
  std::shared_ptr<ZMPasskeyDelegate> hold = delegate;
  JobSlot& slot = *hold->job;
  std::lock_guard lock(slot.mutex);
  std::unique_ptr<Job> job = std::move(slot.job);
  hold->keepAlive.reset();
  // No Job: an earlier completion, or the environment's end, took it; the
  // result goes unread.
  if (!job) return;
  napi_threadsafe_function tsfn = job->tsfn;
  if (napi_call_threadsafe_function(tsfn, result.get(), napi_tsfn_blocking) != napi_ok) {
    // The environment is closing: the call gave up this thread's reference
    // and CallJs will never see these two; they go here.
    return;
  }
  // Handed over: CallJs owns both now, and may free the Job as soon as the
  // call has queued the Result.
  result.release();
  job.release();
  napi_release_threadsafe_function(tsfn, napi_tsfn_release);
}

napi_value Buf(napi_env env, const std::optional<Bytes>& bytes) {
  napi_value value = nullptr;
  if (!bytes) {
    napi_get_null(env, &value);
  } else {
    void* copy = nullptr;
    napi_create_buffer_copy(env, bytes->size(), bytes->data(), &copy, &value);
  }
  return value;
}

void CallJs(napi_env env, napi_value, void* context, void* data) {
  std::unique_ptr<Job> job(static_cast<Job*>(context));
  std::unique_ptr<Result> result(static_cast<Result*>(data));
  if (!env || !job || !result) return;  // the environment is going: nothing to resolve
  napi_value object = nullptr;
  if (napi_create_object(env, &object) != napi_ok) return;
  if (result->ok) {
    napi_set_named_property(env, object, "credentialId", Buf(env, result->credentialId));
    napi_set_named_property(env, object, "clientDataJSON", Buf(env, result->clientDataJSON));
    napi_set_named_property(env, object, "authenticatorData", Buf(env, result->authenticatorData));
    napi_set_named_property(env, object, "signature", Buf(env, result->signature));
    napi_set_named_property(env, object, "userHandle", Buf(env, result->userHandle));
    napi_set_named_property(env, object, "attestationObject", Buf(env, result->attestationObject));
  } else {
    napi_value code = nullptr, message = nullptr;
    napi_create_int64(env, result->code, &code);
    const std::string& text = result->message ? *result->message : std::string(kFailedMessage);
    napi_create_string_utf8(env, text.data(), text.size(), &message);
    napi_set_named_property(env, object, "code", code);
    napi_set_named_property(env, object, "message", message);
  }
  napi_resolve_deferred(env, job->deferred, object);
}

void finalizeJob(napi_env, void* data, void*) {
  std::unique_ptr<std::shared_ptr<JobSlot>> slot(static_cast<std::shared_ptr<JobSlot>*>(data));
  // Still there only when the environment ends before any completion: the
  // promise goes with it.
  std::lock_guard lock((*slot)->mutex);
  (*slot)->job.reset();
}

}  // namespace zem::passkeys
