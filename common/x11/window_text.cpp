#include "common/x11/window_text.h"

#include <unicode/ucnv.h>

#include "common/input_lines.h"

namespace zem::x11 {

namespace {

std::string convert(std::string_view bytes, const char* charset) {
  if (bytes.empty()) return {};
  // Latin-1 takes at most two bytes of UTF-8 per byte; compound text's
  // multi-byte sets at most three per two bytes, its shifts none.
  std::string out(bytes.size() * 3 + 4, '\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = ucnv_convert("UTF-8", charset, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                static_cast<int32_t>(bytes.size()), &error);
  if (U_FAILURE(error)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

std::string windowText(std::string_view bytes, TextEncoding encoding) {
  bytes = bytes.substr(0, bytes.find('\0'));
  switch (encoding) {
    case TextEncoding::utf8:
      return decodeUtf8(bytes);
    case TextEncoding::latin1:
      return convert(bytes, "ISO-8859-1");
    case TextEncoding::compoundText:
      return convert(bytes, "COMPOUND_TEXT");
  }
  return {};
}

}  // namespace zem::x11
