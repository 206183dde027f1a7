#include "number_forms.h"

#include <charconv>

namespace zem::encoder {

namespace {

template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a leading "-" but not a "+".
  std::string_view number = text.front() == '+' ? digits : text;
  Number value{};
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> parseInt64(std::string_view text) { return parseNumber<std::int64_t>(text); }

std::optional<std::int32_t> parseInt32(std::string_view text) { return parseNumber<std::int32_t>(text); }

}  // namespace zem::encoder
