// JSON event lines from texts of the outside world (device names, bundle
// identifiers, window titles): always one line of valid UTF-8 that a JSON
// parser reads back, valid texts unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/event_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t half = size / 2;
  zem::Event event = {{"name", text}, {text.substr(0, half), {text.substr(half), 1.5, nullptr}}};
  auto line = zem::eventLine(event);
  if (!line || line->empty() || line->back() != '\n' || line->find('\n') != line->size() - 1) std::abort();
  zem::Event back;
  try {
    back = zem::Event::parse(line->substr(0, line->size() - 1));  // throws on invalid UTF-8
  } catch (...) {
    std::abort();
  }
  // A text that was valid UTF-8 comes back as it went in.
  bool valid = true;
  try {
    (void)zem::Event(text).dump();
  } catch (...) {
    valid = false;
  }
  if (valid && back["name"] != text) std::abort();
  if (!back["name"].is_string()) std::abort();
  return 0;
}
