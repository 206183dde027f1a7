// Points on a media timeline, and the states a movie writer passes through.
#pragma once

#include <cstdint>

namespace zem::encoder::media {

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

inline constexpr Time kTimeZero{0, 1};

struct TimeRange {
  Time start;
  Time duration;
};

// Exact for times of one timescale (the timeline arithmetic of a join adds
// whole-asset durations); otherwise on the finer of the two timescales.
Time add(Time a, Time b);
// -1, 0 or 1 as a is earlier than, at, or later than b.
int compare(Time a, Time b);
double seconds(Time t);

}  // namespace zem::encoder::media
