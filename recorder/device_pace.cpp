#include "device_pace.h"

#include <cmath>

namespace zem::recorder {

namespace {

// The fit is trusted once it spans this long and this many chunks.
constexpr double kLeastSeconds = 1.5;
constexpr std::int64_t kLeastChunks = 10;
// A difference counts when it is this many standard errors of the slope,
// and at least this large (clocks of one machine agree far better).
constexpr double kStandardErrors = 4;
constexpr double kLeastDifference = 1e-4;

}  // namespace

void DevicePace::arrived(double seconds, std::int64_t frames) {
  if (!(nominal_ > 0)) return;
  if (n_ == 0) {
    t0_ = seconds;
    f0_ = frames;
  }
  // Relative to the first chunk, so that the sums stay small.
  const double t = seconds - t0_;
  const double f = double(frames - f0_);
  ++n_;
  st_ += t;
  sf_ += f;
  stt_ += t * t;
  stf_ += t * f;
  sff_ += f * f;
  if (n_ < kLeastChunks || t < kLeastSeconds) return;
  const double n = double(n_);
  const double sxx = stt_ - st_ * st_ / n;
  const double sxy = stf_ - st_ * sf_ / n;
  const double syy = sff_ - sf_ * sf_ / n;
  if (!(sxx > 0)) return;
  const double rate = sxy / sxx;
  const double residual = std::max(0.0, syy - rate * sxy) / (n - 2);
  const double error = std::sqrt(residual / sxx) / nominal_;
  const double measured = rate / nominal_;
  if (!measured_) {
    const double difference = std::fabs(measured - 1);
    if (difference <= kLeastDifference || difference <= kStandardErrors * error) return;
    measured_ = true;
  }
  pace_ = measured;
}

}  // namespace zem::recorder
