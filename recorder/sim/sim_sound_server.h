// A simulated sound server for tests: devices, defaults and clients the
// test scripts, captures the test drives, and a record of what the logic
// started and stopped.
//
// Threads: the logic's calls come from one thread; the test changes the
// server and drives captures from its own. Chunks come from the test
// (deliver) or from capture threads of the simulation's own (runClock).
// A capture's handlers run under one lock, so that once stopCapture()
// returns none of them runs again, as the seam promises; likewise the
// watcher's.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../sound_server.h"

namespace zem::recorder::sim {

class SimSoundServer : public SoundServer {
 public:
  ~SimSoundServer() override;  // stops the capture threads

  std::optional<SoundServerState> state() override;
  SoundStatus startCapture(const CaptureRequest& request, ChunkHandler chunks, EndHandler ended,
                           CaptureID& id) override;
  void stopCapture(CaptureID id) override;
  CaptureAccess captureAccess() override;
  void watch(ChangeHandler changed) override;
  void unwatch() override;

  // Building the server. A device or client is appended to the lists.
  void addDevice(const std::string& id, const std::string& name, Direction direction, double rate = 48000,
                 std::uint32_t channels = 2);
  void addClient(std::int32_t pid, const std::string& appId, bool capturing, bool playing,
                 const std::vector<std::string>& devices = {});
  void setRunning(const std::string& device, bool running);
  void setDefaultInput(const std::string& device);
  void setDefaultOutput(const std::string& device);
  // A capture on `device` fails with `status` (ok: it works again).
  void refuse(const std::string& device, SoundStatus status);
  // What captureAccess() answers while the server can be reached.
  void setAccess(CaptureAccess access);

  // Tells the watcher, as the server's thread does; false when nobody watches.
  bool notify(SoundChange change);
  // A device that goes away: out of the lists and the defaults, its
  // captures ended, the watcher told.
  void unplug(const std::string& device);
  // The captures of `device` end by themselves ("": every capture), the
  // device staying where it is.
  void endCaptures(const std::string& device);
  // The server goes away (every capture ends, the watcher hears of it), and
  // comes back as it was.
  void lose();
  void comeBack();

  // What the logic asked for, in order: "start <device>", "stop <device>".
  std::vector<std::string> calls() const;
  // The requests of the captures running now.
  std::vector<CaptureRequest> running() const;

  // Runs every capture of `device` once with `frames` frames, every sample
  // `value`, as the server's capture thread would; gives how many ran.
  int deliver(const std::string& device, std::size_t frames, float value);
  // A capture thread for `device`, as a real device has: every `period` it
  // delivers `frames` frames of `value`, until stopClocks() or the end of
  // the simulation. Counts its cycles that reached a capture.
  void runClock(const std::string& device, std::size_t frames, float value, std::chrono::milliseconds period);
  void stopClocks();
  int clockCycles() const { return clockCycles_.load(); }

 private:
  struct Capture {
    CaptureRequest request;
    ChunkHandler chunks;
    EndHandler ended;
  };
  mutable std::mutex mutex_;  // the server's state, the calls and the refusals
  SoundServerState state_;
  bool reachable_ = true;
  std::map<std::string, SoundStatus> refused_;
  CaptureAccess access_ = CaptureAccess::granted;
  std::vector<std::string> calls_;
  mutable std::mutex capturesMutex_;  // held while a capture's handlers run
  std::map<CaptureID, Capture> captures_;
  CaptureID nextCapture_ = 1;
  std::mutex watchMutex_;  // held while the watcher runs
  ChangeHandler watcher_;
  std::atomic<bool> clocksRunning_{false};
  std::atomic<int> clockCycles_{0};
  std::vector<std::thread> clocks_;
};

}  // namespace zem::recorder::sim
