// An in-memory sound platform for tests: an object tree whose property
// values, failures and sizes the test sets, a record of the calls the logic
// made, and captures that the test drives.
//
// Threads: the logic's calls and the test's set-up come from one thread at
// a time. Capture cycles come from the test (deliver) or from capture
// threads of the simulation's own (runClock), and keep the platform's
// promise: once deviceStop returns, that proc's block is not called again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../hal.h"

namespace zem::recorder::sim {

using hal::ObjectID;
using hal::OSStatus;

// A float, packed, interleaved format record.
hal::AudioStreamBasicDescription floatFormat(double rate, std::uint32_t channels);

struct Property {
  std::vector<std::uint8_t> bytes;  // the stored value of a non-text property
  std::optional<std::string> text;  // the value of a text property (absent: the read yields no text)
  bool isText = false;
  OSStatus sizeStatus = hal::kNoError;        // what a size query answers
  OSStatus dataStatus = hal::kNoError;        // what a read answers
  std::optional<std::uint32_t> reportedSize;  // a size query's answer other than the stored size
};

class SimHal : public hal::Hal {
 public:
  SimHal();
  ~SimHal() override;  // stops the capture threads

  OSStatus getPropertyDataSize(ObjectID object, const hal::PropertyAddress& address, std::uint32_t& size) override;
  OSStatus getPropertyData(ObjectID object, const hal::PropertyAddress& address, std::uint32_t& size,
                           void* data) override;
  OSStatus getPropertyText(ObjectID object, const hal::PropertyAddress& address,
                           std::optional<std::string>& text) override;
  OSStatus createProcessTap(const hal::TapDescription& description, ObjectID& tap) override;
  OSStatus destroyProcessTap(ObjectID tap) override;
  OSStatus createAggregateDevice(const hal::Description& description, ObjectID& device) override;
  OSStatus destroyAggregateDevice(ObjectID device) override;
  OSStatus createIOProcIDWithBlock(hal::IOProcID& proc, ObjectID device, hal::IOBlock block) override;
  OSStatus destroyIOProcID(ObjectID device, hal::IOProcID proc) override;
  OSStatus deviceStart(ObjectID device, hal::IOProcID proc) override;
  OSStatus deviceStop(ObjectID device, hal::IOProcID proc) override;
  OSStatus addPropertyListener(ObjectID object, const hal::PropertyAddress& address, hal::PropertyListener listener,
                               hal::ListenerID& id) override;
  OSStatus removePropertyListener(hal::ListenerID id) override;

  // Calls the listeners of (object, selector), as the platform's
  // notification thread would; returns how many ran.
  int changed(ObjectID object, std::uint32_t selector);

  // A device that goes away: out of the device list, every property gone,
  // its procs never called again; the listeners of its being alive and of
  // the device list are told.
  void unplug(ObjectID device);

  // Scripted results of the capture operations.
  OSStatus tapStatus = hal::kNoError;
  OSStatus aggregateStatus = hal::kNoError;
  std::map<ObjectID, OSStatus> procStatus;       // by device
  std::map<ObjectID, OSStatus> startStatus;      // by device
  OSStatus aggregateProcStatus = hal::kNoError;  // for every aggregate device
  OSStatus aggregateStartStatus = hal::kNoError;
  // The format a new tap reports; nothing: the tap has no format property.
  std::optional<hal::AudioStreamBasicDescription> tapFormat = floatFormat(48000, 2);

  // What the logic asked for, in order ("createProcessTap", "deviceStart 7 1", ...).
  std::vector<std::string> calls;
  std::map<ObjectID, hal::TapDescription> taps;
  std::map<ObjectID, hal::Description> aggregates;
  struct Proc {
    ObjectID device;
    hal::IOBlock block;
    bool running = false;
  };
  std::map<hal::IOProcID, Proc> procs;

  // Runs every started proc of `device` once with these buffers, as the
  // device's capture thread would. Returns how many procs ran.
  int deliver(ObjectID device, std::span<const hal::AudioBuffer> buffers);
  // One interleaved float buffer of `frames` frames, all channels `value`.
  int deliverFloat(ObjectID device, std::uint32_t channels, std::uint32_t frames, float value);
  // A capture thread for `device`, as a real device has: every `period` it
  // runs the device's started procs with deliverFloat's buffer, until
  // stopClocks() or the end of the simulation. Counts its cycles that ran a
  // proc.
  void runClock(ObjectID device, std::uint32_t channels, std::uint32_t frames, float value,
                std::chrono::milliseconds period);
  void stopClocks();
  int clockCycles() const { return clockCycles_.load(); }

  // Raw access: the property at (object, selector, scope), created empty.
  Property& property(ObjectID object, std::uint32_t selector,
                     std::uint32_t scope = hal::kAudioObjectPropertyScopeGlobal);
  void setU32(ObjectID object, std::uint32_t selector, std::uint32_t value);
  void setText(ObjectID object, std::uint32_t selector, std::optional<std::string> text);
  void setList(ObjectID object, std::uint32_t selector, const std::vector<ObjectID>& ids,
               std::uint32_t scope = hal::kAudioObjectPropertyScopeGlobal);
  void setFormat(ObjectID object, std::uint32_t selector, const hal::AudioStreamBasicDescription& format);
  // Both the size query and the read of the property answer `status`.
  void fail(ObjectID object, std::uint32_t selector, OSStatus status,
            std::uint32_t scope = hal::kAudioObjectPropertyScopeGlobal);
  void remove(ObjectID object, std::uint32_t selector, std::uint32_t scope = hal::kAudioObjectPropertyScopeGlobal);

  // Building a plausible tree.
  ObjectID newObject();
  // A device with a UID and a name, appended to the system's device list,
  // with the given numbers of input and output streams (each stream has a
  // float format of `channels` at `rate`).
  ObjectID addDevice(const std::string& uid, const std::string& name, int inputStreams, int outputStreams,
                     double rate = 48000, std::uint32_t channels = 2);
  // A process object appended to the system's process list.
  ObjectID addProcess(std::int32_t pid, std::optional<std::string> bundle, bool runningInput, bool runningOutput,
                      const std::vector<ObjectID>& devices = {});
  void setDefaultInput(ObjectID device);
  void setDefaultOutput(ObjectID device);

  // How many reads (not size queries) reached a property.
  int reads(ObjectID object, std::uint32_t selector, std::uint32_t scope = hal::kAudioObjectPropertyScopeGlobal) const;

 private:
  using Key = std::tuple<ObjectID, std::uint32_t, std::uint32_t>;
  std::map<Key, Property> properties_;
  std::map<Key, int> reads_;
  ObjectID next_ = 2;
  hal::IOProcID nextProc_ = 1;
  // Guards `procs` between the logic's thread and capture threads: a cycle
  // runs under it, so deviceStop waits for a cycle in progress.
  std::mutex procsMutex_;
  std::atomic<bool> clocksRunning_{false};
  std::atomic<int> clockCycles_{0};
  std::vector<std::thread> clocks_;
  struct Listener {
    ObjectID object;
    std::uint32_t selector;
    hal::PropertyListener call;
  };
  // Listeners are called from the test's thread while the logic's main loop
  // adds and removes them, as on a platform's notification thread.
  mutable std::mutex listenersMutex_;
  std::map<hal::ListenerID, Listener> listeners_;
  hal::ListenerID nextListener_ = 1;
};

}  // namespace zem::recorder::sim
