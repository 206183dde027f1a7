#include "portal/glib_main_loop.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace zem::fnkey::portal {

// Work handed over from any thread, taken by the loop a batch at a time:
// what the batch posts goes to the next batch, so the loop's other
// sources (the buses) run between the two. The queue's own lock orders the
// hand-over; GLib's locks are its own business.
struct GLibMainLoop::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
};

GLibMainLoop::GLibMainLoop() : loop_(g_main_loop_new(nullptr, FALSE)), queue_(std::make_shared<Queue>()) {}

GLibMainLoop::~GLibMainLoop() { g_main_loop_unref(loop_); }

void GLibMainLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->items.push_back(std::move(work));
    if (queue_->scheduled) return;
    queue_->scheduled = true;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        Queue& queue = **static_cast<std::shared_ptr<Queue>*>(data);
        std::deque<std::function<void()>> batch;
        {
          std::lock_guard lock(queue.mutex);
          batch.swap(queue.items);
          queue.scheduled = false;
        }
        for (auto& work : batch) work();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Queue>(queue_), [](gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void GLibMainLoop::run() { g_main_loop_run(loop_); }

void GLibMainLoop::stop() { g_main_loop_quit(loop_); }

}  // namespace zem::fnkey::portal
