// Window texts as X stores them, as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace zem::x11 {

enum class TextEncoding {
  utf8,          // UTF8_STRING
  latin1,        // STRING
  compoundText,  // COMPOUND_TEXT (ISO 2022 escapes between character sets)
};

// The property's bytes as UTF-8; what cannot be decoded becomes U+FFFD.
// A property may hold several NUL-separated strings; this gives the first.
std::string windowText(std::string_view bytes, TextEncoding encoding);

}  // namespace zem::x11
