#include "sim_sound_server.h"

#include <algorithm>

namespace zem::recorder::sim {

SimSoundServer::~SimSoundServer() { stopClocks(); }

std::optional<SoundServerState> SimSoundServer::state() {
  std::lock_guard lock(mutex_);
  if (!reachable_) return std::nullopt;
  return state_;
}

SoundStatus SimSoundServer::startCapture(const CaptureRequest& request, ChunkHandler chunks, EndHandler ended,
                                         CaptureID& id) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("start " + request.device);
    if (!reachable_) return SoundStatus::noServer;
    if (!findDevice(state_, request.device)) return SoundStatus::noDevice;
    if (auto refused = refused_.find(request.device); refused != refused_.end()) return refused->second;
  }
  std::lock_guard lock(capturesMutex_);
  id = nextCapture_++;
  captures_[id] = {request, std::move(chunks), std::move(ended)};
  return SoundStatus::ok;
}

void SimSoundServer::stopCapture(CaptureID id) {
  std::lock_guard lock(capturesMutex_);
  auto found = captures_.find(id);
  if (found == captures_.end()) return;
  {
    std::lock_guard state(mutex_);
    calls_.push_back("stop " + found->second.request.device);
  }
  captures_.erase(found);
}

CaptureAccess SimSoundServer::captureAccess() {
  std::lock_guard lock(mutex_);
  return reachable_ ? access_ : CaptureAccess::unknown;
}

void SimSoundServer::setAccess(CaptureAccess access) {
  std::lock_guard lock(mutex_);
  access_ = access;
}

void SimSoundServer::watch(ChangeHandler changed) {
  std::lock_guard lock(watchMutex_);
  watcher_ = std::move(changed);
}

void SimSoundServer::unwatch() {
  std::lock_guard lock(watchMutex_);
  watcher_ = nullptr;
}

void SimSoundServer::addDevice(const std::string& id, const std::string& name, Direction direction, double rate,
                               std::uint32_t channels) {
  std::lock_guard lock(mutex_);
  state_.devices.push_back({id, name, direction, false, rate, channels});
}

void SimSoundServer::addClient(std::int32_t pid, const std::string& appId, bool capturing, bool playing,
                               const std::vector<std::string>& devices) {
  std::lock_guard lock(mutex_);
  state_.clients.push_back({pid, appId, capturing, playing, devices});
}

void SimSoundServer::setRunning(const std::string& device, bool running) {
  std::lock_guard lock(mutex_);
  for (SoundDevice& d : state_.devices)
    if (d.id == device) d.running = running;
}

void SimSoundServer::setDefaultInput(const std::string& device) {
  std::lock_guard lock(mutex_);
  state_.defaultInput = device;
}

void SimSoundServer::setDefaultOutput(const std::string& device) {
  std::lock_guard lock(mutex_);
  state_.defaultOutput = device;
}

void SimSoundServer::refuse(const std::string& device, SoundStatus status) {
  std::lock_guard lock(mutex_);
  if (status == SoundStatus::ok)
    refused_.erase(device);
  else
    refused_[device] = status;
}

bool SimSoundServer::notify(SoundChange change) {
  std::lock_guard lock(watchMutex_);
  if (!watcher_) return false;
  watcher_(change);
  return true;
}

void SimSoundServer::endCaptures(const std::string& device) {
  std::lock_guard lock(capturesMutex_);
  for (auto it = captures_.begin(); it != captures_.end();) {
    if (!device.empty() && it->second.request.device != device) {
      ++it;
      continue;
    }
    if (it->second.ended) it->second.ended();
    it = captures_.erase(it);
  }
}

void SimSoundServer::unplug(const std::string& device) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(state_.devices, [&](const SoundDevice& d) { return d.id == device; });
    if (state_.defaultInput == device) state_.defaultInput.clear();
    if (state_.defaultOutput == device) state_.defaultOutput.clear();
  }
  endCaptures(device);
  notify(SoundChange::devices);
}

void SimSoundServer::lose() {
  {
    std::lock_guard lock(mutex_);
    reachable_ = false;
  }
  endCaptures("");
  notify(SoundChange::serverLost);
}

void SimSoundServer::comeBack() {
  {
    std::lock_guard lock(mutex_);
    reachable_ = true;
  }
  notify(SoundChange::serverBack);
}

std::vector<std::string> SimSoundServer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<CaptureRequest> SimSoundServer::running() const {
  std::lock_guard lock(capturesMutex_);
  std::vector<CaptureRequest> requests;
  for (const auto& [id, capture] : captures_) requests.push_back(capture.request);
  return requests;
}

int SimSoundServer::deliver(const std::string& device, std::size_t frames, float value) {
  std::lock_guard lock(capturesMutex_);
  int ran = 0;
  for (auto& [id, capture] : captures_) {
    if (capture.request.device != device) continue;
    std::vector<float> samples(frames * capture.request.channels, value);
    capture.chunks(samples.data(), frames);
    ++ran;
  }
  return ran;
}

void SimSoundServer::runClock(const std::string& device, std::size_t frames, float value,
                              std::chrono::milliseconds period) {
  clocksRunning_ = true;
  clocks_.emplace_back([this, device, frames, value, period] {
    auto next = std::chrono::steady_clock::now();
    while (clocksRunning_) {
      if (deliver(device, frames, value) > 0) ++clockCycles_;
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
}

void SimSoundServer::stopClocks() {
  clocksRunning_ = false;
  for (auto& clock : clocks_) clock.join();
  clocks_.clear();
}

}  // namespace zem::recorder::sim
