// zem-encode: wires the FFmpeg media layer to the encoder's commands.
#include <string>
#include <vector>

#include "command_line.h"
#include "media/ffmpeg_errors.h"

int main(int argc, char** argv) {
  zem::media::silenceLogging();
  return zem::encoder::main(std::vector<std::string>(argv, argv + argc));
}
