#include "command_line.h"

#include <charconv>

#include "edit_copy.h"
#include "encode.h"
#include "failure.h"
#include "join.h"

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

int main(const std::vector<std::string>& processArguments) {
  std::vector<std::string> args;
  if (!processArguments.empty()) args.assign(processArguments.begin() + 1, processArguments.end());
  if (args.empty()) fail(programUsage);
  std::vector<std::string> own(args.begin() + 1, args.end());
  if (args[0] == "encode")
    encode(own);
  else if (args[0] == "join")
    join(own);
  else if (args[0] == "editcopy")
    editCopy(own);
  else
    fail(programUsage);
  return 0;
}

}  // namespace zem::encoder
