#include "device_pace.h"

#include <algorithm>
#include <cmath>

namespace zem::recorder {

namespace {

// The fit is trusted once it spans this long and this many chunks.
constexpr double kLeastSeconds = 1.5;
constexpr std::int64_t kLeastChunks = 10;
// A difference counts when it is this many standard errors of the slope,
// and once the track would be this far off the wall clock by it (a device
// 0.5% off counts after 2 s, one 50 ppm off after 3 min, one 10 ppm off
// after 17 min). Jitter alone never gets there: the error it leaves in the
// slope shrinks faster than the time it is multiplied by grows.
constexpr double kStandardErrors = 4;
constexpr double kLeastDrift = 0.01;
// How fast the pace moves toward the measured one, per second of audio: a
// device 0.5% off is followed within a second, a glide far below anything
// heard (a semitone is 6%).
constexpr double kStepPerSecond = 0.005;
// Beyond the measured pace, to take back what the track gained or lost
// before the difference was known: at most this much (a tenth of what a
// trained ear tells apart), over this long.
constexpr double kMostCatchUp = 0.0005;
constexpr double kCatchUpSeconds = 8;

}  // namespace

void DevicePace::arrived(double seconds, std::int64_t frames) {
  if (!(nominal_ > 0)) return;
  if (n_ == 0) {
    t0_ = seconds;
    f0_ = frames;
    last_ = frames;
  }
  const double chunk = double(frames - last_);
  last_ = frames;
  // Relative to the first chunk, so that the sums stay small.
  const double t = seconds - t0_;
  const double f = double(frames - f0_);
  ++n_;
  st_ += t;
  sf_ += f;
  stt_ += t * t;
  stf_ += t * f;
  sff_ += f * f;
  if (n_ >= kLeastChunks && t >= kLeastSeconds) fit(t);
  if (measured_) {
    // What the track would hold at the measured pace before this chunk,
    // against what it took.
    const double behind = (f - chunk) / rate_ - taken_;
    const double catchUp = std::clamp(-behind / (nominal_ * kCatchUpSeconds), -kMostCatchUp, kMostCatchUp);
    const double step = kStepPerSecond * chunk / nominal_;
    pace_ += std::clamp(rate_ * (1 + catchUp) - pace_, -step, step);
  }
  taken_ += chunk / pace_;
}

void DevicePace::fit(double seconds) {
  const double n = double(n_);
  const double sxx = stt_ - st_ * st_ / n;
  const double sxy = stf_ - st_ * sf_ / n;
  const double syy = sff_ - sf_ * sf_ / n;
  if (!(sxx > 0)) return;
  const double rate = sxy / sxx / nominal_;
  const double residual = std::max(0.0, syy - sxy * sxy / sxx) / (n - 2);
  const double error = std::sqrt(residual / sxx) / nominal_;
  if (!measured_) {
    const double difference = std::fabs(rate - 1);
    if (difference * seconds < kLeastDrift || difference <= kStandardErrors * error) return;
    measured_ = true;
  }
  rate_ = rate;
}

}  // namespace zem::recorder
