#include "common/x11/xsettings.h"

#include <cstring>
#include <string>

namespace zem::x11 {

namespace {

// The manager's byte order is the property's first byte.
struct Reader {
  std::string_view bytes;
  std::size_t at = 0;
  bool bigEndian = false;
  bool failed = false;

  bool has(std::size_t n) {
    if (failed || at > bytes.size() || bytes.size() - at < n) failed = true;
    return !failed;
  }
  std::uint32_t number(std::size_t size) {
    if (!has(size)) return 0;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      auto byte = static_cast<std::uint8_t>(bytes[at + (bigEndian ? i : size - 1 - i)]);
      value = (value << 8) | byte;
    }
    at += size;
    return value;
  }
  std::string_view text(std::size_t length) {
    if (!has(length)) return {};
    std::string_view value = bytes.substr(at, length);
    at += length;
    return value;
  }
  void skip(std::size_t n) {
    if (has(n)) at += n;
  }
};

std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

std::map<std::string, std::int32_t, std::less<>> integerSettings(std::string_view bytes) {
  std::map<std::string, std::int32_t, std::less<>> settings;
  Reader reader{bytes};
  if (!reader.has(12)) return settings;
  reader.bigEndian = bytes[0] != 0;
  reader.skip(4);    // byte order and padding
  reader.number(4);  // serial
  std::uint32_t count = reader.number(4);
  for (std::uint32_t i = 0; i < count && !reader.failed; ++i) {
    std::uint32_t type = reader.number(1);
    reader.skip(1);
    std::size_t nameLength = reader.number(2);
    std::string_view name = reader.text(nameLength);
    reader.skip(padded(nameLength) - nameLength);
    reader.number(4);  // last-change serial
    switch (type) {
      case 0: {  // integer
        auto value = static_cast<std::int32_t>(reader.number(4));
        if (reader.failed) break;
        settings.insert_or_assign(std::string(name), value);
        break;
      }
      case 1: {  // string
        std::size_t length = reader.number(4);
        reader.skip(padded(length));
        break;
      }
      case 2:  // colour
        reader.skip(8);
        break;
      default:
        reader.failed = true;
    }
  }
  return settings;
}

}  // namespace zem::x11

namespace zem::clicks::x11 {

DoubleClick doubleClickSettings(std::string_view bytes) {
  const auto settings = zem::x11::integerSettings(bytes);
  DoubleClick doubleClick;
  if (auto found = settings.find("Net/DoubleClickTime"); found != settings.end()) doubleClick.timeMs = found->second;
  if (auto found = settings.find("Net/DoubleClickDistance"); found != settings.end())
    doubleClick.distance = found->second;
  return doubleClick;
}

}  // namespace zem::clicks::x11
