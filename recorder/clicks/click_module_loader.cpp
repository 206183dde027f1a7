#include "click_module_loader.h"

#include <dlfcn.h>

#include "click_module.h"
#include "common/event_lines.h"

namespace zem::clicks {

namespace {

int failed(const LineSink& sink, const std::string& why) {
  out(sink, {{"error", "clicks: " + why}});
  return 1;
}

}  // namespace

int runClickModule(const std::string& module, int input, const LineSink& sink) {
  // Stays loaded for the rest of the process.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return failed(sink, why ? why : "cannot load the click module");
  }
  auto interface = reinterpret_cast<int (*)()>(dlsym(handle, "zemClicksInterface"));
  auto run = reinterpret_cast<int (*)(int, ZemClicksLineWriter, void*)>(dlsym(handle, "zemClicksRun"));
  if (!interface || interface() != ZEM_CLICK_MODULE_INTERFACE || !run)
    return failed(sink, "the click module does not match this program");
  ZemClicksLineWriter write = [](void* context, const char* line, size_t length) {
    (*static_cast<const LineSink*>(context))(std::string_view(line, length));
  };
  return run(input, write, const_cast<LineSink*>(&sink));
}

}  // namespace zem::clicks
