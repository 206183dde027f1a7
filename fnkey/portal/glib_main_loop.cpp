#include "portal/glib_main_loop.h"

#include <glib.h>

namespace zem::fnkey::portal {

GLibMainLoop::GLibMainLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GLibMainLoop::~GLibMainLoop() { g_main_loop_unref(loop_); }

void GLibMainLoop::post(std::function<void()> work) {
  // An idle source each: sources of one priority run in the order they
  // were attached, and attaching is safe from any thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void GLibMainLoop::run() { g_main_loop_run(loop_); }

void GLibMainLoop::stop() { g_main_loop_quit(loop_); }

void quietGLibLogging() {
  g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  g_log_set_writer_func([](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
                        nullptr, nullptr);
}

}  // namespace zem::fnkey::portal
