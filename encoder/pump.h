// The sample pump: samples from a reader output to a writer input, pulled
// by the input on a serial queue of the pump's own.
#pragma once

#include <memory>
#include <string>

#include "common/dispatch_group.h"
#include "common/serial_queue.h"
#include "media/asset_reader.h"
#include "media/media_input.h"

namespace zem::encoder {

// Enters `group` at once and starts moving samples; returns at once with
// the pump's queue, which the caller keeps until the group is done. The
// pump leaves the group exactly once, when the output runs dry or the input
// refuses a sample (the input is then marked finished either way).
std::unique_ptr<SerialQueue> pump(const std::shared_ptr<media::MediaInput>& input,
                                  const std::shared_ptr<media::ReaderOutput>& output, const std::string& name,
                                  DispatchGroup& group);

}  // namespace zem::encoder
