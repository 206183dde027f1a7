// Window texts in X's three encodings, as UTF-8.
#include <gtest/gtest.h>

#include "common/x11/window_text.h"

using zem::x11::TextEncoding;
using zem::x11::windowText;

TEST(WindowText, DecodesEachEncodingToUtf8) {
  struct Case {
    std::string bytes;
    TextEncoding encoding;
    std::string text;
  };
  const Case cases[] = {
      {"Caf\xc3\xa9", TextEncoding::utf8, "Caf\xc3\xa9"},
      {"a\xff"
       "b\xe2\x82",
       TextEncoding::utf8,
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
      {"Caf\xe9 \xff", TextEncoding::latin1, "Caf\xc3\xa9 \xc3\xbf"},
      {"Caf\xe9", TextEncoding::compoundText, "Caf\xc3\xa9"},
      // ESC - B: ISO 8859-2 in the right half, where 0xB1 is a-ogonek.
      {"x\x1b-B\xb1", TextEncoding::compoundText, "x\xc4\x85"},
      {std::string("first\0second", 12), TextEncoding::latin1, "first"},
      {"", TextEncoding::compoundText, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(windowText(c.bytes, c.encoding), c.text) << c.bytes;
}
