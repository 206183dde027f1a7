#include "sim_hal.h"

#include <algorithm>
#include <cstring>

namespace zem::recorder::sim {

using namespace hal;

namespace {

template <typename T>
std::vector<std::uint8_t> bytesOf(const T* values, std::size_t count) {
  std::vector<std::uint8_t> bytes(sizeof(T) * count);
  if (count) std::memcpy(bytes.data(), values, bytes.size());
  return bytes;
}

void append(Property& list, ObjectID id) {
  list.bytes.insert(list.bytes.end(), (std::uint8_t*)&id, (std::uint8_t*)&id + 4);
}

}  // namespace

AudioStreamBasicDescription floatFormat(double rate, std::uint32_t channels) {
  return {rate,
          kAudioFormatLinearPCM,
          kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
          4 * channels,
          1,
          4 * channels,
          channels,
          32,
          0};
}

SimHal::SimHal() {
  setList(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, {});
  setList(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList, {});
}

SimHal::~SimHal() { stopClocks(); }

void SimHal::runClock(ObjectID device, std::uint32_t channels, std::uint32_t frames, float value,
                      std::chrono::milliseconds period) {
  clocksRunning_ = true;
  clocks_.emplace_back([this, device, channels, frames, value, period] {
    auto next = std::chrono::steady_clock::now();
    while (clocksRunning_) {
      if (deliverFloat(device, channels, frames, value) > 0) ++clockCycles_;
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
}

void SimHal::stopClocks() {
  clocksRunning_ = false;
  for (auto& clock : clocks_) clock.join();
  clocks_.clear();
}

OSStatus SimHal::getPropertyDataSize(ObjectID object, const PropertyAddress& address, std::uint32_t& size) {
  auto found = properties_.find({object, address.selector, address.scope});
  if (found == properties_.end()) return kAudioHardwareUnknownPropertyError;
  const Property& p = found->second;
  if (p.sizeStatus != kNoError) return p.sizeStatus;
  size = p.reportedSize.value_or(static_cast<std::uint32_t>(p.bytes.size()));
  return kNoError;
}

OSStatus SimHal::getPropertyData(ObjectID object, const PropertyAddress& address, std::uint32_t& size, void* data) {
  Key key{object, address.selector, address.scope};
  ++reads_[key];
  auto found = properties_.find(key);
  if (found == properties_.end()) return kAudioHardwareUnknownPropertyError;
  const Property& p = found->second;
  if (p.isText) return kAudioHardwareBadPropertySizeError;
  if (p.dataStatus != kNoError) return p.dataStatus;
  std::uint32_t n = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(p.bytes.size()));
  if (n) std::memcpy(data, p.bytes.data(), n);
  size = n;
  return kNoError;
}

OSStatus SimHal::getPropertyText(ObjectID object, const PropertyAddress& address, std::optional<std::string>& text) {
  Key key{object, address.selector, address.scope};
  ++reads_[key];
  auto found = properties_.find(key);
  if (found == properties_.end()) return kAudioHardwareUnknownPropertyError;
  const Property& p = found->second;
  if (!p.isText) return kAudioHardwareBadPropertySizeError;
  if (p.dataStatus != kNoError) return p.dataStatus;
  text = p.text;
  return kNoError;
}

Property& SimHal::property(ObjectID object, std::uint32_t selector, std::uint32_t scope) {
  return properties_[{object, selector, scope}];
}

void SimHal::setU32(ObjectID object, std::uint32_t selector, std::uint32_t value) {
  Property& p = property(object, selector);
  p = Property{};
  p.bytes = bytesOf(&value, 1);
}

void SimHal::setText(ObjectID object, std::uint32_t selector, std::optional<std::string> text) {
  Property& p = property(object, selector);
  p = Property{};
  p.isText = true;
  p.text = std::move(text);
}

void SimHal::setList(ObjectID object, std::uint32_t selector, const std::vector<ObjectID>& ids, std::uint32_t scope) {
  Property& p = property(object, selector, scope);
  p = Property{};
  p.bytes = bytesOf(ids.data(), ids.size());
}

void SimHal::setFormat(ObjectID object, std::uint32_t selector, const AudioStreamBasicDescription& format) {
  Property& p = property(object, selector);
  p = Property{};
  p.bytes = bytesOf(&format, 1);
}

void SimHal::fail(ObjectID object, std::uint32_t selector, OSStatus status, std::uint32_t scope) {
  Property& p = property(object, selector, scope);
  p.sizeStatus = status;
  p.dataStatus = status;
}

void SimHal::remove(ObjectID object, std::uint32_t selector, std::uint32_t scope) {
  properties_.erase({object, selector, scope});
}

ObjectID SimHal::newObject() { return next_++; }

ObjectID SimHal::addDevice(const std::string& uid, const std::string& name, int inputStreams, int outputStreams,
                           double rate, std::uint32_t channels) {
  ObjectID device = newObject();
  append(property(kAudioObjectSystemObject, kAudioHardwarePropertyDevices), device);
  setText(device, kAudioDevicePropertyDeviceUID, uid);
  setText(device, kAudioObjectPropertyName, name);
  setU32(device, kAudioDevicePropertyDeviceIsRunningSomewhere, 0);
  setU32(device, kAudioDevicePropertyDeviceIsAlive, 1);
  auto addStreams = [&](int count, std::uint32_t scope) {
    std::vector<ObjectID> ids;
    for (int i = 0; i < count; ++i) {
      ObjectID stream = newObject();
      setFormat(stream, kAudioStreamPropertyVirtualFormat, floatFormat(rate, channels));
      ids.push_back(stream);
    }
    setList(device, kAudioDevicePropertyStreams, ids, scope);
  };
  addStreams(inputStreams, kAudioObjectPropertyScopeInput);
  addStreams(outputStreams, kAudioObjectPropertyScopeOutput);
  return device;
}

ObjectID SimHal::addProcess(std::int32_t pid, std::optional<std::string> bundle, bool runningInput, bool runningOutput,
                            const std::vector<ObjectID>& devices) {
  ObjectID process = newObject();
  append(property(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList), process);
  setU32(process, kAudioProcessPropertyPID, static_cast<std::uint32_t>(pid));
  setText(process, kAudioProcessPropertyBundleID, std::move(bundle));
  setU32(process, kAudioProcessPropertyIsRunningInput, runningInput);
  setU32(process, kAudioProcessPropertyIsRunningOutput, runningOutput);
  setList(process, kAudioProcessPropertyDevices, devices);
  return process;
}

void SimHal::setDefaultInput(ObjectID device) {
  setU32(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice, device);
}

void SimHal::setDefaultOutput(ObjectID device) {
  setU32(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultSystemOutputDevice, device);
}

int SimHal::reads(ObjectID object, std::uint32_t selector, std::uint32_t scope) const {
  auto found = reads_.find({object, selector, scope});
  return found == reads_.end() ? 0 : found->second;
}

OSStatus SimHal::createProcessTap(const TapDescription& description, ObjectID& tap) {
  calls.push_back("createProcessTap");
  if (tapStatus != kNoError) return tapStatus;
  tap = newObject();
  taps[tap] = description;
  if (tapFormat) setFormat(tap, kAudioTapPropertyFormat, *tapFormat);
  return kNoError;
}

OSStatus SimHal::destroyProcessTap(ObjectID tap) {
  calls.push_back("destroyProcessTap " + std::to_string(tap));
  return taps.erase(tap) ? kNoError : kAudioHardwareBadObjectError;
}

OSStatus SimHal::createAggregateDevice(const Description& description, ObjectID& device) {
  calls.push_back("createAggregateDevice");
  if (aggregateStatus != kNoError) return aggregateStatus;
  device = newObject();
  aggregates[device] = description;
  setU32(device, kAudioDevicePropertyDeviceIsAlive, 1);
  return kNoError;
}

OSStatus SimHal::destroyAggregateDevice(ObjectID device) {
  calls.push_back("destroyAggregateDevice " + std::to_string(device));
  return aggregates.erase(device) ? kNoError : kAudioHardwareBadObjectError;
}

OSStatus SimHal::createIOProcIDWithBlock(IOProcID& proc, ObjectID device, IOBlock block) {
  std::lock_guard lock(procsMutex_);
  calls.push_back("createIOProcID " + std::to_string(device));
  if (auto s = procStatus.find(device); s != procStatus.end() && s->second != kNoError) return s->second;
  if (aggregates.count(device) && aggregateProcStatus != kNoError) return aggregateProcStatus;
  proc = nextProc_++;
  procs[proc] = {device, std::move(block), false};
  return kNoError;
}

OSStatus SimHal::destroyIOProcID(ObjectID device, IOProcID proc) {
  std::lock_guard lock(procsMutex_);
  calls.push_back("destroyIOProcID " + std::to_string(device) + " " + std::to_string(proc));
  return procs.erase(proc) ? kNoError : kAudioHardwareBadObjectError;
}

OSStatus SimHal::deviceStart(ObjectID device, IOProcID proc) {
  std::lock_guard lock(procsMutex_);
  calls.push_back("deviceStart " + std::to_string(device) + " " + std::to_string(proc));
  if (auto s = startStatus.find(device); s != startStatus.end() && s->second != kNoError) return s->second;
  if (aggregates.count(device) && aggregateStartStatus != kNoError) return aggregateStartStatus;
  auto found = procs.find(proc);
  if (found == procs.end() || found->second.device != device) return kAudioHardwareBadObjectError;
  found->second.running = true;
  return kNoError;
}

OSStatus SimHal::deviceStop(ObjectID device, IOProcID proc) {
  std::lock_guard lock(procsMutex_);
  calls.push_back("deviceStop " + std::to_string(device) + " " + std::to_string(proc));
  auto found = procs.find(proc);
  if (found == procs.end()) return kAudioHardwareBadObjectError;
  found->second.running = false;
  return kNoError;
}

int SimHal::deliver(ObjectID device, std::span<const AudioBuffer> buffers) {
  std::lock_guard lock(procsMutex_);
  int ran = 0;
  for (auto& [id, proc] : procs) {
    if (proc.device != device || !proc.running) continue;
    proc.block(buffers);
    ++ran;
  }
  return ran;
}

int SimHal::deliverFloat(ObjectID device, std::uint32_t channels, std::uint32_t frames, float value) {
  std::vector<float> samples(std::size_t(channels) * frames, value);
  AudioBuffer buffer{channels, static_cast<std::uint32_t>(samples.size() * sizeof(float)), samples.data()};
  return deliver(device, std::span<const AudioBuffer>(&buffer, 1));
}

}  // namespace zem::recorder::sim

namespace zem::recorder::sim {

OSStatus SimHal::addPropertyListener(ObjectID object, const PropertyAddress& address, PropertyListener listener,
                                     ListenerID& id) {
  std::lock_guard lock(listenersMutex_);
  id = nextListener_++;
  listeners_[id] = {object, address.selector, std::move(listener)};
  return kNoError;
}

OSStatus SimHal::removePropertyListener(ListenerID id) {
  std::lock_guard lock(listenersMutex_);
  return listeners_.erase(id) ? kNoError : kAudioHardwareBadObjectError;
}

int SimHal::changed(ObjectID object, std::uint32_t selector) {
  std::lock_guard lock(listenersMutex_);
  int ran = 0;
  for (auto& [id, listener] : listeners_) {
    if (listener.object != object || listener.selector != selector) continue;
    listener.call();
    ++ran;
  }
  return ran;
}

void SimHal::unplug(ObjectID device) {
  {
    std::lock_guard lock(procsMutex_);
    for (auto& [id, proc] : procs)
      if (proc.device == device) proc.running = false;
  }
  Property& devices = property(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
  std::vector<ObjectID> kept;
  for (std::size_t at = 0; at + 4 <= devices.bytes.size(); at += 4) {
    ObjectID id;
    std::memcpy(&id, devices.bytes.data() + at, 4);
    if (id != device) kept.push_back(id);
  }
  setList(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, kept);
  for (auto it = properties_.begin(); it != properties_.end();)
    it = std::get<0>(it->first) == device ? properties_.erase(it) : std::next(it);
  changed(device, kAudioDevicePropertyDeviceIsAlive);
  changed(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
}

}  // namespace zem::recorder::sim
