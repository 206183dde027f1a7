#include "edit_copy.h"

#include "command_line.h"
#include "failure.h"

namespace zem::encoder {

void editCopy(const std::vector<std::string>& own) {
  if (own.size() != 2) fail(editCopyUsage);
  // The copying itself is not built yet; a well-formed call must not look
  // like a success.
  fail("editcopy: not available yet");
}

}  // namespace zem::encoder
