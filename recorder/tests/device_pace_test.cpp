#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "device_pace.h"

using namespace zem::recorder;

namespace {

// A device delivering 100 ms chunks at `rate` frames a second (nominal
// 48 kHz) for `seconds`, each chunk arriving up to `jitter` seconds late;
// gives the meter and the pace it gave each chunk.
DevicePace feed(double rate, double seconds, double jitter, std::vector<double>* paces = nullptr) {
  DevicePace pace(48000);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> late(0, jitter);
  std::int64_t frames = 0;
  for (double t = 0.1; t <= seconds; t += 0.1) {
    frames = std::int64_t(t * rate);
    pace.arrived(t + late(random), frames);
    if (paces) paces->push_back(pace.pace());
  }
  return pace;
}

}  // namespace

TEST(DevicePace, ADeviceOnTimeIsNeverResampled) {
  // An hour of chunks late by up to 30 ms, and a minute of devices whose
  // difference has not yet moved their track 10 ms.
  for (auto [rate, seconds] : {std::pair{48000.0, 3600.0}, std::pair{48000.0 * (1 + 3e-5), 60.0},
                               std::pair{48000.0 * (1 - 3e-5), 60.0}}) {
    std::vector<double> paces;
    feed(rate, seconds, 0.03, &paces);
    for (double pace : paces) ASSERT_EQ(pace, 1.0) << rate;
  }
}

TEST(DevicePace, ADeviceALittleOffKeepsItsTrackOnTheWallClockOverAnHour) {
  // Within what USB and Bluetooth devices commonly are: uncorrected, 50 ppm
  // is 180 ms in an hour.
  for (double off : {5e-5, -5e-5, 2e-5}) {
    SCOPED_TRACE(off);
    std::vector<double> paces;
    const double rate = 48000 * (1 + off);
    feed(rate, 3600, 0.03, &paces);
    double taken = 0, worst = 0;
    for (std::size_t i = 0; i < paces.size(); ++i) {
      taken += 0.1 * rate / paces[i];
      worst = std::max(worst, std::fabs(taken / 48000 - double(i + 1) * 0.1));
    }
    EXPECT_LT(worst, 0.02);
  }
}

TEST(DevicePace, ADeviceOffIsMeasuredFollowedGraduallyAndItsTrackKeepsTheWallClock) {
  for (double off : {0.005, -0.005, 0.001}) {
    SCOPED_TRACE(off);
    std::vector<double> paces;
    const double rate = 48000 * (1 + off);
    DevicePace pace = feed(rate, 20, 0.03, &paces);
    EXPECT_NEAR(pace.measured(), 1 + off, 2e-4);
    // No step between two chunks beyond the glide's own, and never further
    // from the device's pace than the catch-up allows once followed.
    double taken = 0;
    for (std::size_t i = 1; i < paces.size(); ++i) {
      EXPECT_LE(std::fabs(paces[i] - paces[i - 1]), 0.005 * 0.101 * rate / 48000);
      taken += 0.1 * rate / paces[i];
    }
    for (std::size_t i = paces.size() / 2; i < paces.size(); ++i) EXPECT_NEAR(paces[i], 1 + off, 1e-3);
    // What the track took covers the wall time within 20 ms.
    EXPECT_NEAR(taken / 48000, double(paces.size() - 1) * 0.1, 0.02);
  }
}
