// The desktop's double-click settings from XSETTINGS bytes.
#include <gtest/gtest.h>

#include <string>

#include "common/x11/xsettings.h"

using zem::clicks::x11::doubleClickSettings;

namespace {

// An XSETTINGS property holding the given settings, in either byte order.
struct Blob {
  explicit Blob(bool big) : bigEndian(big) {}
  bool bigEndian;
  std::string bytes;
  int count = 0;

  void number(std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      int shift = bigEndian ? (size - 1 - i) * 8 : i * 8;
      bytes += static_cast<char>((value >> shift) & 0xff);
    }
  }
  void header(const std::string& name, int type) {
    number(type, 1);
    bytes += '\0';
    number(static_cast<std::uint32_t>(name.size()), 2);
    bytes += name + std::string((4 - name.size() % 4) % 4, '\0');
    number(7, 4);
    ++count;
  }
  void integer(const std::string& name, std::int32_t value) {
    header(name, 0);
    number(static_cast<std::uint32_t>(value), 4);
  }
  void text(const std::string& name, const std::string& value) {
    header(name, 1);
    number(static_cast<std::uint32_t>(value.size()), 4);
    bytes += value + std::string((4 - value.size() % 4) % 4, '\0');
  }
  void colour(const std::string& name) {
    header(name, 2);
    bytes += std::string(8, '\x11');
  }
  std::string property() {
    std::string whole;
    whole += bigEndian ? '\1' : '\0';
    whole += std::string(3, '\0');
    Blob head(bigEndian);
    head.number(42, 4);
    head.number(static_cast<std::uint32_t>(count), 4);
    return whole + head.bytes + bytes;
  }
};

}  // namespace

TEST(XSettings, FindsTheDoubleClickSettingsAmongOthers) {
  for (bool bigEndian : {false, true}) {
    Blob blob(bigEndian);
    blob.text("Net/ThemeName", "Adwaita");
    blob.colour("Gtk/Colour");
    blob.integer("Net/DoubleClickTime", 250);
    blob.integer("Gtk/CursorBlinkTime", 1200);
    blob.integer("Net/DoubleClickDistance", 8);
    auto settings = doubleClickSettings(blob.property());
    EXPECT_EQ(settings.timeMs, 250) << bigEndian;
    EXPECT_EQ(settings.distance, 8) << bigEndian;
  }
}

TEST(XSettings, LeavesWhatIsMissingOrCutShortUnset) {
  Blob blob(false);
  blob.text("Net/ThemeName", "Adwaita");
  blob.integer("Net/DoubleClickTime", 250);
  std::string whole = blob.property();
  EXPECT_FALSE(doubleClickSettings(whole).distance);
  // Cut inside the time's value: nothing read from it.
  EXPECT_FALSE(doubleClickSettings(whole.substr(0, whole.size() - 2)).timeMs);
  EXPECT_FALSE(doubleClickSettings("").timeMs);
  // A count far beyond the bytes, and an unknown type.
  std::string lying = whole;
  lying[8] = '\x7f';
  EXPECT_EQ(doubleClickSettings(lying).timeMs, 250);
  Blob unknown(false);
  unknown.header("Net/DoubleClickTime", 9);
  EXPECT_FALSE(doubleClickSettings(unknown.property()).timeMs);
}
