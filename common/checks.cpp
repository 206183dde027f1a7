#include "common/checks.h"

#include <cstdlib>
#include <string>

#include "common/line_output.h"

namespace zem {

void contractBroken(const char* what, const char* file, int line) {
  writeLine(stderrSink(),
            std::string("threading contract broken: ") + what + " (" + file + ":" + std::to_string(line) + ")");
  std::abort();
}

}  // namespace zem
