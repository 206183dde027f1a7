// zem-encode: wires the FFmpeg media layer to the encoder's commands.
#include <string>
#include <vector>

#include "command_line.h"
#include "common/process_policy.h"
#include "media/media_layer.h"

int main(int argc, char** argv) {
  zem::applyProcessPolicy();
  zem::media::startMediaLayer();
  return zem::encoder::main(std::vector<std::string>(argv, argv + argc));
}
