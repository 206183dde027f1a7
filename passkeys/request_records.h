// Inside zem_passkeys: the records of one request, the option readers, and
// the hand-off of a request's outcome from the authenticator's thread to
// the JavaScript thread.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform.h"

namespace zem::passkeys {

// One started request: its promise and the thread-safe function that
// carries the outcome to the JavaScript thread. Owned by its JobSlot until
// the answer hands it to CallJs with the outcome, or the function's
// finalizer takes it back.
struct Job {
  napi_deferred deferred = nullptr;
  napi_threadsafe_function tsfn = nullptr;
};

// Where a running request keeps its Job until the first answer takes it.
// The thread-safe function's finalizer takes it too when the environment
// goes away first: Node deletes the function then, so a later answer must
// find no Job and leave the function alone. The lock orders those two
// takers.
struct JobSlot {
  std::mutex mutex;
  std::unique_ptr<Job> job;
};

// The outcome of one answer.
struct Result {
  bool ok = false;
  std::int64_t code = 0;
  std::optional<std::string> message;
  std::optional<Bytes> credentialId, clientDataJSON, authenticatorData, signature, userHandle, attestationObject;
};

inline constexpr const char* kFailedMessage = "Passkey request failed.";

// Option readers.
std::optional<std::string> Str(napi_env env, napi_value object, const char* key);
std::optional<Bytes> DataProp(napi_env env, napi_value object, const char* key);
std::vector<Bytes> DataList(napi_env env, napi_value object, const char* key);
UserVerification UV(const std::optional<std::string>& text);
AttestationKind attestationKind(const std::optional<std::string>& text);

// The authenticator's answers as Results: a success carries the client
// data JSON the request was made with.
std::unique_ptr<Result> resultOf(const Answer<NewCredential>& answer, const Bytes& clientDataJSON);
std::unique_ptr<Result> resultOf(const Answer<Assertion>& answer, const Bytes& clientDataJSON);

// Hands the Result to the JavaScript thread, once per request: an answer
// after the first finds no Job and is dropped.
void Finish(JobSlot& slot, std::unique_ptr<Result> result);
// The thread-safe function's call on the JavaScript thread: takes over the
// Job (`context`) and the Result (`data`) it is handed.
void CallJs(napi_env env, napi_value function, void* context, void* data);
void finalizeJob(napi_env env, void* data, void* hint);
napi_value Buf(napi_env env, const std::optional<Bytes>& bytes);

}  // namespace zem::passkeys
