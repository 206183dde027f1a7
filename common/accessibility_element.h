// An accessibility element and the values of its attributes, as the click
// monitor and zem-fnkey read them through their platforms. An element is
// the platform's own object, kept alive while anyone holds it; empty is
// none.
#pragma once

#include <memory>
#include <string>
#include <variant>

namespace zem {

using Element = std::shared_ptr<const void>;
// What an attribute holds: a text, an element, or a value of another kind.
using AttributeValue = std::variant<std::monostate, std::string, Element>;
// What copying an attribute answers when it gives no value (0 is success).
inline constexpr int kAttributeFailure = -25200;
inline constexpr int kAttributeUnsupported = -25205;
inline constexpr int kAttributeNoValue = -25212;

}  // namespace zem
