#include <dlfcn.h>

#include <atomic>
#include <semaphore>

#include "permission.h"

namespace zem::recorder {

namespace {

// What the waiting command and the consent service's completion share. The
// completion may come after the wait has given up, so whichever of the two
// lets go last frees it; when no completion ever comes the process is
// ending and the record goes with it.
struct Answer {
  std::atomic<bool> granted{false};
  std::binary_semaphore answered{0};
  std::atomic<int> holders{2};

  void letGo() {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

void completed(void* context, bool granted) {
  auto* answer = static_cast<Answer*>(context);
  answer->granted.store(granted);
  answer->answered.release();
  answer->letGo();
}

}  // namespace

void permission(const ConsentService& service, const LineSink& sink) {
  auto say = [&](const char* state) { out(sink, {{"audio", state}}); };

  // The library stays loaded for the rest of the process.
  void* library = dlopen(service.libraryPath.c_str(), RTLD_NOW);
  auto preflight = library ? reinterpret_cast<TCCAccessPreflightFn>(dlsym(library, "TCCAccessPreflight")) : nullptr;
  auto request = library ? reinterpret_cast<TCCAccessRequestFn>(dlsym(library, "TCCAccessRequest")) : nullptr;
  if (!preflight || !request) return say("unknown");

  long decided = preflight(audioCaptureService, nullptr);
  if (decided == 0) return say("granted");
  if (decided == 1) return say("denied");

  auto* answer = new Answer;
  request(audioCaptureService, nullptr, completed, answer);
  answer->answered.try_acquire_for(service.waitLimit);
  bool granted = answer->granted.load();
  answer->letGo();
  say(granted ? "granted" : "denied");
}

}  // namespace zem::recorder
