#include "command_line.h"

#include "edit_copy.h"
#include "encode.h"
#include "join.h"

namespace zem::encoder {

Outcome run(const std::vector<std::string>& processArguments, int input) {
  std::vector<std::string> args;
  if (!processArguments.empty()) args.assign(processArguments.begin() + 1, processArguments.end());
  if (args.empty()) return failed(std::string(programUsage));
  std::vector<std::string> own(args.begin() + 1, args.end());
  if (args[0] == "encode") return encode(own, input);
  if (args[0] == "join") return join(own);
  if (args[0] == "editcopy") return editCopy(own);
  return failed(std::string(programUsage));
}

}  // namespace zem::encoder
