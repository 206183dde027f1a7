// Number arguments of zem-encode: whatever the text, a value comes back only
// for an optional sign and ASCII digits, and it is the text's value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "number_forms.h"

namespace {

// The form, checked on its own terms.
bool wellFormed(const std::string& text) {
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto wide = zem::encoder::parseInt64(text);
  auto narrow = zem::encoder::parseInt32(text);
  if (!wellFormed(text)) {
    if (wide || narrow) std::abort();
    return 0;
  }
  // strtoll saturates and sets errno on overflow; it also takes the sign.
  errno = 0;
  const long long reference = std::strtoll(text.c_str(), nullptr, 10);
  const bool fits = errno != ERANGE;
  if (wide.has_value() != fits) std::abort();
  if (wide && *wide != reference) std::abort();
  const bool fits32 = fits && reference >= INT32_MIN && reference <= INT32_MAX;
  if (narrow.has_value() != fits32) std::abort();
  if (narrow && *narrow != reference) std::abort();
  return 0;
}
