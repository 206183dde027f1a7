// The form of number arguments: sign, ASCII digits, and the type's range.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "number_forms.h"

using zem::encoder::parseInt32;
using zem::encoder::parseInt64;

TEST(NumberArgument, TakesAnOptionalSignAndDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> int64;
    std::optional<std::int32_t> int32;
  };
  const Case cases[] = {
      {"30", 30, 30},
      {"+30", 30, 30},
      {"-30", -30, -30},
      {"0030", 30, 30},
      {"-0", 0, 0},
      {"2147483647", 2147483647, 2147483647},
      {"-2147483648", -2147483648LL, INT32_MIN},
      {"2147483648", 2147483648LL, std::nullopt},
      {"9223372036854775807", INT64_MAX, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+-3", std::nullopt, std::nullopt},
      {"--3", std::nullopt, std::nullopt},
      {"++3", std::nullopt, std::nullopt},
      {"30.0", std::nullopt, std::nullopt},
      {" 30", std::nullopt, std::nullopt},
      {"30 ", std::nullopt, std::nullopt},
      {"0x1E", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"1_000", std::nullopt, std::nullopt},
      {"1,000", std::nullopt, std::nullopt},
      {"\xef\xbc\x93", std::nullopt, std::nullopt},  // a full-width digit three
      {"3\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseInt64(c.text), c.int64) << '"' << c.text << '"';
    EXPECT_EQ(parseInt32(c.text), c.int32) << '"' << c.text << '"';
  }
}
