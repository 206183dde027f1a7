#include "commands.h"

namespace zem {

int clicksNotAvailable(const LineSink& sink) {
  out(sink, {{"error", "clicks: not available yet"}});
  return 1;
}

}  // namespace zem
