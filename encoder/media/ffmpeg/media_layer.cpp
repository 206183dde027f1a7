#include "media/media_layer.h"

#include "common/ffmpeg/ffmpeg_support.h"

namespace zem::encoder::media {

void startMediaLayer() { ffmpeg::silenceLogging(); }

}  // namespace zem::encoder::media
