// An accessibility element and the values of its attributes, as zem-fnkey
// reads them through its platforms. An element is the platform's own
// object, kept alive while anyone holds it; empty is none.
#pragma once

#include <memory>
#include <string>
#include <variant>

namespace zem {

using Element = std::shared_ptr<const void>;
// What an attribute holds: a text, an element, or a value of another kind.
using AttributeValue = std::variant<std::monostate, std::string, Element>;
// Why copying an attribute gave no value (0 is success).
enum AttributeError : int {
  kAttributeFailure = 1,      // the element's application did not answer
  kAttributeUnsupported = 2,  // the element has no such attribute
  kAttributeNoValue = 3,      // it has the attribute, with no value now
};

}  // namespace zem
