// Points on a media timeline, and the states a movie writer passes through.
#pragma once

#include <cstdint>

namespace zem::media {

enum class WriterStatus {
  unknown,    // created, not started
  writing,    // started; takes frames
  completed,  // finished, the file is whole
  failed,     // stopped by an error, see the writer's error
  cancelled,
};

// A point on a media timeline: value / timescale seconds.
struct Time {
  std::int64_t value = 0;
  std::int32_t timescale = 1;
};

}  // namespace zem::media
