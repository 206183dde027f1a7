#include "join.h"

#include "command_line.h"
#include "failure.h"

namespace zem::encoder {

void join(const std::vector<std::string>& own) {
  if (own.size() < 3) fail(joinUsage);
  // The joining itself is not built yet; a well-formed call must not look
  // like a success.
  fail("join: not available yet");
}

}  // namespace zem::encoder
