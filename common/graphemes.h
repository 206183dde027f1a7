// Text limits in user-perceived characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zem {

// The first `count` extended grapheme clusters of UTF-8 text (Unicode's
// user-perceived characters, found by ICU's character break rules), cut
// from the original bytes. An invalid byte counts as one character of its
// own, as U+FFFD would.
std::string firstGraphemes(std::string_view utf8, std::size_t count);

// UTF-8 text without the white space and line breaks at its ends (Unicode's
// White_Space characters: spaces of every width, tabs, line and paragraph
// separators, U+0085).
std::string_view trimWhitespace(std::string_view utf8);

}  // namespace zem
