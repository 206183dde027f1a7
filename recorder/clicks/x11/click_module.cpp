// The click module's entry: the monitor on the X11 platform.
#include "click_module.h"
#include "clicks.h"
#include "x11/x11_clicks.h"

extern "C" __attribute__((visibility("default"))) int zemClicksInterface() { return ZEM_CLICK_MODULE_INTERFACE; }

extern "C" __attribute__((visibility("default"))) int zemClicksRun(int input, ZemClicksLineWriter write,
                                                                   void* context) {
  zem::LineSink sink = [write, context](std::string_view line) { write(context, line.data(), line.size()); };
  std::unique_ptr<zem::clicks::ClickPlatform> platform = zem::clicks::x11::makeX11ClickPlatform();
  return zem::clicks::clicks(*platform, sink, input);
}
