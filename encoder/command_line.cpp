#include "command_line.h"

#include "edit_copy.h"
#include "encode.h"
#include "failure.h"
#include "join.h"

namespace zem::encoder {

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
