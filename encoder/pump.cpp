#include "pump.h"

namespace zem::encoder {

std::unique_ptr<SerialQueue> pump(const std::shared_ptr<media::MediaInput>& input,
                                  const std::shared_ptr<media::ReaderOutput>& output, const std::string& name,
                                  DispatchGroup& group) {
  group.enter();
  auto queue = std::make_unique<SerialQueue>(name);
  input->requestMediaDataWhenReadyOnQueue(*queue, [input, output, &group] {
    while (input->isReadyForMoreMediaData()) {
      media::SampleBuffer sample = output->copyNextSampleBuffer();
      // An output that ran dry and a refused append end the pump alike;
      // the writer's final status says whether the movie is whole.
      if (!sample || !input->appendSampleBuffer(sample)) {
        input->markAsFinished();
        group.leave();
        return;
      }
    }
  });
  return queue;
}

}  // namespace zem::encoder
