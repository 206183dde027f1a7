// Cutting text of any bytes to N user-perceived characters: always a prefix
// of the text, stable when cut again, whole when N is large enough.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/graphemes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t count = data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string cut = zem::firstGraphemes(text, count);
  if (text.compare(0, cut.size(), cut) != 0) std::abort();
  if (zem::firstGraphemes(cut, count) != cut) std::abort();
  if (count >= text.size() && cut != text) std::abort();
  if (count == 0 && !cut.empty()) std::abort();
  if (count > 0 && !text.empty() && cut.empty()) std::abort();
  return 0;
}
