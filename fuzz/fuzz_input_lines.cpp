// The standard-input line protocol: reads of any bytes in, lines of valid
// UTF-8 out, exactly the lines a plain model of the rules gives, and no more
// held than the limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/input_lines.h"
#include "nlohmann/json.hpp"

namespace {

constexpr std::size_t kLimit = 48;

bool validUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte seeds how the rest is cut into reads.
  std::vector<std::string> reads;
  std::size_t at = 1, step = data[0];
  while (at < size) {
    step = (step * 29 + 7) % 23 + 1;
    std::size_t piece = std::min(step, size - at);
    reads.emplace_back(reinterpret_cast<const char*>(data + at), piece);
    at += piece;
  }

  zem::InputLines input(kLimit);
  std::vector<std::string> lines;
  std::string decoded;  // the model: every read decoded on its own, joined
  for (const auto& bytes : reads) {
    input.feed(bytes, [&](std::string_view line) { lines.emplace_back(line); });
    if (input.pending().size() > kLimit) std::abort();
    decoded += zem::decodeUtf8(bytes);
  }
  if (!validUtf8(decoded)) std::abort();

  // The model's lines: every line feed ends one; lines longer than the limit
  // are dropped; what follows the last line feed is pending if it fits.
  std::vector<std::string> expected;
  std::size_t start = 0;
  for (std::size_t feed; (feed = decoded.find('\n', start)) != std::string::npos; start = feed + 1)
    if (feed - start <= kLimit) expected.push_back(decoded.substr(start, feed - start));
  std::string rest = decoded.substr(start);
  if (rest.size() > kLimit) rest.clear();
  if (lines != expected || input.pending() != rest) std::abort();
  return 0;
}
