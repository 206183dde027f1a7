#include <utility>

#include "request_records.h"

namespace zem::passkeys {

namespace {

std::unique_ptr<Result> failure(const AuthenticatorError& error) {
  auto result = std::make_unique<Result>();
  result->code = error.code;
  result->message = error.message.value_or(kFailedMessage);
  return result;
}

}  // namespace

std::unique_ptr<Result> resultOf(const Answer<NewCredential>& answer, const Bytes& clientDataJSON) {
  if (const auto* error = std::get_if<AuthenticatorError>(&answer)) return failure(*error);
  const auto& made = std::get<NewCredential>(answer);
  auto result = std::make_unique<Result>();
  result->ok = true;
  result->credentialId = made.credentialId;
  result->clientDataJSON = clientDataJSON;
  result->attestationObject = made.attestationObject;
  return result;
}

std::unique_ptr<Result> resultOf(const Answer<Assertion>& answer, const Bytes& clientDataJSON) {
  if (const auto* error = std::get_if<AuthenticatorError>(&answer)) return failure(*error);
  const auto& signed_ = std::get<Assertion>(answer);
  auto result = std::make_unique<Result>();
  result->ok = true;
  result->credentialId = signed_.credentialId;
  result->clientDataJSON = clientDataJSON;
  result->authenticatorData = signed_.authenticatorData;
  result->signature = signed_.signature;
  result->userHandle = signed_.userHandle;
  return result;
}

void Finish(JobSlot& slot, std::unique_ptr<Result> result) {
  std::lock_guard lock(slot.mutex);
  std::unique_ptr<Job> job = std::move(slot.job);
  // No Job: an earlier answer, or the environment's end, took it; the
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
  // Still there only when the environment ends before any answer: the
  // promise goes with it.
  std::lock_guard lock((*slot)->mutex);
  (*slot)->job.reset();
}

}  // namespace zem::passkeys
