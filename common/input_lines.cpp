#include "common/input_lines.h"

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

namespace zem {

std::string decodeUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(bytes.size());
  std::ptrdiff_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    std::uint8_t encoded[U8_MAX_LENGTH];
    int n = 0;
    U8_APPEND_UNSAFE(encoded, n, c);
    text.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
  }
  return text;
}

void InputLines::feed(std::string_view bytes, const std::function<void(std::string_view)>& line) {
  const std::string text = decodeUtf8(bytes);
  std::string_view rest = text;
  for (;;) {
    const std::size_t end = rest.find('\n');
    const std::string_view piece = rest.substr(0, end);
    if (!dropping_ && pending_.size() + piece.size() > limit_) {
      dropping_ = true;
      pending_.clear();
    }
    if (end == std::string_view::npos) {
      if (!dropping_) pending_.append(piece);
      return;
    }
    if (dropping_) {
      dropping_ = false;
    } else if (pending_.empty()) {
      line(piece);
    } else {
      pending_.append(piece);
      const std::string whole = std::move(pending_);
      pending_.clear();
      line(whole);
    }
    rest.remove_prefix(end + 1);
  }
}

}  // namespace zem
