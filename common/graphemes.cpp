#include "common/graphemes.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace zem {

namespace {

struct BreakIteratorCloser {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// Opening a break iterator loads ICU's rules; each thread keeps one.
UBreakIterator* characterBreaks() {
  thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* opened = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status)) opened = nullptr;
    return std::unique_ptr<UBreakIterator, BreakIteratorCloser>(opened);
  }();
  return iterator.get();
}

}  // namespace

std::string firstGraphemes(std::string_view utf8, std::size_t count) {
  if (count == 0) return {};
  // Every character takes at least one byte.
  if (utf8.size() <= count) return std::string(utf8);
  UBreakIterator* breaks = characterBreaks();
  if (!breaks) return std::string(utf8);
  // Break positions are 32-bit.
  if (utf8.size() > std::size_t(INT32_MAX)) utf8 = utf8.substr(0, std::size_t(INT32_MAX));
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return std::string(utf8);
  ubrk_setUText(breaks, text, &status);
  std::size_t end = utf8.size();
  if (U_SUCCESS(status)) {
    // Boundaries on UTF-8 text are byte offsets into it.
    std::int32_t at = ubrk_first(breaks);
    for (std::size_t n = 0; n < count && at != UBRK_DONE; ++n) at = ubrk_next(breaks);
    if (at != UBRK_DONE) end = static_cast<std::size_t>(at);
  }
  // The iterator must not keep pointing at text that is about to go.
  UText empty = UTEXT_INITIALIZER;
  UErrorCode ignored = U_ZERO_ERROR;
  utext_openUTF8(&empty, "", 0, &ignored);
  ubrk_setUText(breaks, &empty, &ignored);
  utext_close(&empty);
  utext_close(text);
  return std::string(utf8.substr(0, end));
}

std::string_view trimWhitespace(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  auto length = static_cast<std::int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace zem
