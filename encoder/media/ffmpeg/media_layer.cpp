#include "media/media_layer.h"

#include "common/ffmpeg/ffmpeg_support.h"

namespace zem::media {

void startMediaLayer() { ffmpeg::silenceLogging(); }

}  // namespace zem::media
