#include "common/ffmpeg/ffmpeg_support.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace zem::ffmpeg {

std::string describe(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void silenceLogging() { av_log_set_level(AV_LOG_QUIET); }

}  // namespace zem::ffmpeg
