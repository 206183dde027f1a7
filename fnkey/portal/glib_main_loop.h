// The program's main loop on the portal platform: GLib's default main
// context, where GDBus delivers the portals' signals and replies and
// libatspi its connection's traffic, run on the thread that calls run().
#pragma once

#include <functional>
#include <memory>

typedef struct _GMainLoop GMainLoop;

namespace zem::fnkey::portal {

class GLibMainLoop {
 public:
  GLibMainLoop();
  ~GLibMainLoop();
  GLibMainLoop(const GLibMainLoop&) = delete;
  GLibMainLoop& operator=(const GLibMainLoop&) = delete;

  // From any thread: runs `work` on the loop, after what was posted
  // before it, in a later turn of the loop than the caller's if posted
  // from the loop.
  void post(std::function<void()> work);
  // Runs the loop until stop().
  void run();
  void stop();

 private:
  struct Queue;
  GMainLoop* loop_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace zem::fnkey::portal
