// Cutting text to user-perceived characters.
#include <gtest/gtest.h>

#include <string>

#include "common/graphemes.h"

using zem::firstGraphemes;

TEST(FirstGraphemes, CountsExtendedGraphemeClustersNotBytesOrCodePoints) {
  const std::string family =
      "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";  // 👨‍👩‍👧
  const std::string flag = "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7";                     // 🇫🇷
  const std::string eAcute = "e\xcc\x81";                                          // e + U+0301
  const std::string hangul = "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8";               // one syllable of three jamo
  const std::string thumbs = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";                   // 👍🏽
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
    std::string kept;
  };
  const Case cases[] = {
      {"plain ASCII", "abcdef", 3, "abc"},
      {"shorter than the limit", "ab", 5, "ab"},
      {"zero", "abc", 0, ""},
      {"combining mark stays with its letter", eAcute + eAcute + "x", 2, eAcute + eAcute},
      {"a ZWJ family is one", family + family + "z", 1, family},
      {"a flag is one", flag + flag, 1, flag},
      {"a skin tone is one", "a" + thumbs + "b", 2, "a" + thumbs},
      {"Hangul jamo make one syllable", hangul + "x", 1, hangul},
      {"CR LF is one", "a\r\nb", 2, "a\r\n"},
      {"an invalid byte counts as one",
       "\xff\xfe"
       "abc",
       3,
       "\xff\xfe"
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firstGraphemes(c.text, c.count), c.kept);
  }
}

TEST(FirstGraphemes, ALongTitleOfMarksAndEmojiIsCutAtTwoHundred) {
  // 300 characters: letters with two combining marks each, and emoji with
  // skin tones, alternating.
  std::string title, expected;
  for (int i = 0; i < 300; ++i) {
    std::string character = i % 2 ? "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd" : "a\xcc\x81\xcc\xa7";
    title += character;
    if (i < 200) expected += character;
  }
  EXPECT_EQ(firstGraphemes(title, 200), expected);
  EXPECT_EQ(firstGraphemes(title, 300), title);
}

TEST(TrimWhitespace, TakesUnicodeSpacesAndLineBreaksFromBothEnds) {
  struct Case {
    std::string text, trimmed;
  };
  const Case cases[] = {
      {"  Save \n", "Save"},
      {"\t\r\n\v\f", ""},
      {"", ""},
      // no-break space, ideographic space, line separator, next line, em space
      {"\xc2\xa0\xe3\x80\x80"
       "a b\xe2\x80\xa8\xc2\x85\xe2\x80\x83",
       "a b"},
      {"\xe2\x80\x8b"
       "a\xe2\x80\x8b",
       "\xe2\x80\x8b"
       "a\xe2\x80\x8b"},   // zero-width space is not white space
      {" \xff ", "\xff"},  // an invalid byte stops the trim
  };
  for (const Case& c : cases) EXPECT_EQ(zem::trimWhitespace(c.text), c.trimmed) << c.text;
}
