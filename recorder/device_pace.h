// How fast a capture's device really runs: the frames it delivered against
// the monotonic time they took, fitted to a straight line (least squares),
// so that the jitter of each chunk's arrival (scheduling, the server's
// periods) averages out. The pace the track is to follow stays exactly 1
// while the fitted rate is within the measurement's own error of the
// nominal one, or would not yet have moved the track 10 ms off the wall
// clock, so a device on time is never resampled. Once a difference is
// measured, the pace moves to it gradually (no pitch jump is heard), and a
// little beyond it, within a limit no ear hears, until what the track has
// taken up to then covers the wall clock again.
//
// Threads: fed and read on the capture's thread.
#pragma once

#include <cstdint>

namespace zem::recorder {

class DevicePace {
 public:
  explicit DevicePace(double nominalRate = 0) : nominal_(nominalRate) {}
  // A chunk that brought the total delivered to `frames` arrived at
  // `seconds` on the monotonic clock.
  void arrived(double seconds, std::int64_t frames);
  // The pace for the chunk that arrived last: the device's frames per
  // nominal frame, 1 until a difference is measured beyond the error.
  double pace() const { return pace_; }
  // The fitted rate over the nominal one (1 until measured).
  double measured() const { return measured_ ? rate_ : 1; }

 private:
  void fit(double seconds);
  double nominal_;
  double t0_ = 0;
  std::int64_t f0_ = 0;
  std::int64_t n_ = 0;
  double st_ = 0, sf_ = 0, stt_ = 0, stf_ = 0, sff_ = 0;
  double pace_ = 1;
  double rate_ = 1;
  bool measured_ = false;
  std::int64_t last_ = 0;  // frames delivered at the chunk before
  double taken_ = 0;       // the frames the track took of them, at the paces given
};

}  // namespace zem::recorder
