// Text lines from a byte stream that arrives in reads of any size, such as
// a host's commands on standard input.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zem {

class InputLines {
 public:
  // Longest line kept, in bytes of UTF-8. Host commands are a few bytes;
  // 64 KiB leaves room for any line a host means while bounding what text
  // that never ends a line can hold.
  static constexpr std::size_t kDefaultLimit = 64 * 1024;

  explicit InputLines(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  // Takes one read. Its bytes are decoded as UTF-8 on their own (each
  // invalid or incomplete sequence becomes one U+FFFD, so a character split
  // across two reads is not rejoined) and appended to what is pending; each
  // line feed then ends a line, given to `line` without its line feed, in
  // order. A line longer than the limit is dropped whole, however it ends:
  // pending text never grows past the limit.
  void feed(std::string_view bytes, const std::function<void(std::string_view line)>& line);

  // Text received and not yet ended by a line feed (empty while a line that
  // is too long is being dropped).
  const std::string& pending() const { return pending_; }

 private:
  std::size_t limit_;
  std::string pending_;
  bool dropping_ = false;  // inside a line that went past the limit
};

// `bytes` as valid UTF-8: each maximal ill-formed subsequence (Unicode's
// definition, as ICU applies it) replaced by U+FFFD.
std::string decodeUtf8(std::string_view bytes);

}  // namespace zem
