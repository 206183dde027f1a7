// A stand-in for the privacy-consent library with answers the test sets.
#include <atomic>
#include <chrono>
#include <thread>

namespace {
using Completion = void (*)(void*, bool);
std::atomic<long> preflightAnswer{0};
std::atomic<int> requestMode{0};  // 0: allow, 1: refuse, 2: never answer until told
std::atomic<int> requests{0};
Completion pendingCompletion = nullptr;
void* pendingContext = nullptr;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void standinSet(long preflight, int mode) {
  preflightAnswer = preflight;
  requestMode = mode;
  requests = 0;
}

__attribute__((visibility("default"))) int standinRequests() { return requests; }

// Delivers the answer that a "never answer" request has been holding back.
__attribute__((visibility("default"))) void standinAnswerLate(bool granted) {
  if (Completion completion = pendingCompletion) {
    pendingCompletion = nullptr;
    completion(pendingContext, granted);
  }
}

__attribute__((visibility("default"))) long TCCAccessPreflight(const char*, const void*) { return preflightAnswer; }

#ifndef ZEM_STANDIN_NO_REQUEST
__attribute__((visibility("default"))) void TCCAccessRequest(const char*, const void*, Completion completion,
                                                             void* context) {
  ++requests;
  int mode = requestMode;
  if (mode == 2) {
    pendingCompletion = completion;
    pendingContext = context;
    return;
  }
  // The user answers a moment later, on the service's own thread.
  std::thread([=] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    completion(context, mode == 0);
  }).detach();
}
#endif
}
