// How fast a capture's device really runs: the frames it delivered against
// the monotonic time they took, fitted to a straight line (least squares),
// so that the jitter of each chunk's arrival (scheduling, the server's
// periods) averages out. The pace is the fitted rate over the nominal one;
// it stays exactly 1 while the difference is within the measurement's own
// error, so a device on time is never resampled.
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
  // The device's frames per nominal frame: 1 until a difference is
  // measured beyond the error; from then on, the measured value.
  double pace() const { return pace_; }

 private:
  double nominal_;
  double t0_ = 0;
  std::int64_t f0_ = 0;
  std::int64_t n_ = 0;
  double st_ = 0, sf_ = 0, stt_ = 0, stf_ = 0, sff_ = 0;
  double pace_ = 1;
  bool measured_ = false;
};

}  // namespace zem::recorder
