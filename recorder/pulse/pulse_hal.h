// The sound platform on a PulseAudio server (or PipeWire's pulse server).
//
// The server is presented as an object tree: object 1 is the system; every
// sink and every source that is not a monitor is a device whose UID is the
// server's name for it and whose name is its description; a sink has one
// output stream, a source one input stream; each client process with
// playback or capture streams is a process object. IDs stay the same for
// the life of this object.
//
// A server that is lost (PulseAudio or PipeWire restarting) is reconnected
// in the background once anyone listens for changes: an attempt every half
// second, each given a few seconds; the listeners hear of the loss (every
// device stops being alive) and of the return (the service restarted).
//
// Threads: called from one thread (checked builds hold it to the first
// one); the blocks of started IO procs and the property listeners run on
// the client library's thread, with its lock held.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../hal.h"
#include "common/checks.h"
#include "pulse_capture.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_mainloop_api;
struct pa_time_event;

namespace zem::recorder::pulse {

class PulseHal : public hal::Hal {
 public:
  PulseHal();
  ~PulseHal() override;
  PulseHal(const PulseHal&) = delete;
  PulseHal& operator=(const PulseHal&) = delete;

  hal::OSStatus getPropertyDataSize(hal::ObjectID object, const hal::PropertyAddress& address,
                                    std::uint32_t& size) override;
  hal::OSStatus getPropertyData(hal::ObjectID object, const hal::PropertyAddress& address, std::uint32_t& size,
                                void* data) override;
  hal::OSStatus getPropertyText(hal::ObjectID object, const hal::PropertyAddress& address,
                                std::optional<std::string>& text) override;
  hal::OSStatus createProcessTap(const hal::TapDescription& description, hal::ObjectID& tap) override;
  hal::OSStatus destroyProcessTap(hal::ObjectID tap) override;
  hal::OSStatus createAggregateDevice(const hal::Description& description, hal::ObjectID& device) override;
  hal::OSStatus destroyAggregateDevice(hal::ObjectID device) override;
  hal::OSStatus createIOProcIDWithBlock(hal::IOProcID& proc, hal::ObjectID device, hal::IOBlock block) override;
  hal::OSStatus destroyIOProcID(hal::ObjectID device, hal::IOProcID proc) override;
  hal::OSStatus deviceStart(hal::ObjectID device, hal::IOProcID proc) override;
  hal::OSStatus deviceStop(hal::ObjectID device, hal::IOProcID proc) override;
  hal::OSStatus addPropertyListener(hal::ObjectID object, const hal::PropertyAddress& address,
                                    hal::PropertyListener listener, hal::ListenerID& id) override;
  hal::OSStatus removePropertyListener(hal::ListenerID id) override;

  struct Device {
    hal::ObjectID id = 0;
    hal::ObjectID stream = 0;
    bool isSink = false;
    std::uint32_t index = 0;  // the server's index of the sink or source
    std::string name;         // the server's name: the UID
    std::string description;  // the display name
    std::string monitor;      // a sink's monitor source
    bool running = false;
    double rate = 0;
    std::uint32_t channels = 0;
  };
  struct Process {
    hal::ObjectID id = 0;
    std::optional<std::int32_t> pid;
    std::string bundle;
    bool runningInput = false;
    bool runningOutput = false;
    std::vector<hal::ObjectID> devices;
  };
  // What the server looked like at the last refresh.
  struct Snapshot {
    std::vector<Device> devices;
    std::vector<Process> processes;
    hal::ObjectID defaultInput = 0;
    hal::ObjectID defaultOutput = 0;
  };

 private:
  // The connection (pulse_connection.cpp).
  // Connects on first use; false when no server can be reached. Main
  // thread, without the loop's lock.
  bool connected();
  bool startLoop();
  pa_context* newContext();
  // With the loop's lock held: a ready context's own callbacks; the server
  // is gone; reconnect attempts.
  void adopt(pa_context* context);
  void lose();
  void scheduleReconnect();
  static void onContextState(pa_context* context, void* self);
  static void onPendingState(pa_context* context, void* self);
  static void onRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
  static void onGiveUp(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
  // Calls the listeners of (object, selector); object 0: of every object.
  void notify(hal::ObjectID object, std::uint32_t selector);

  // Reads the server's state again; false when the server is gone.
  bool refresh();

  struct Value;
  hal::OSStatus lookup(hal::ObjectID object, const hal::PropertyAddress& address, Value& value);
  // The value as the server has it now: read again when it said something
  // changed, or when `askAgain`.
  hal::OSStatus current(hal::ObjectID object, const hal::PropertyAddress& address, Value& value, bool askAgain = false);
  hal::ObjectID idFor(int kind, std::uint64_t key);
  const Device* device(hal::ObjectID id) const;
  static void onSubscription(pa_context* context, int event, std::uint32_t index, void* self);
  // False when a started capture on `device` has ended by itself.
  bool capturesAlive(hal::ObjectID device) const;

  struct Tap {
    hal::TapDescription description;
    TapPlan plan;
  };
  struct Aggregate {
    hal::ObjectID tap = 0;
  };
  struct Proc {
    hal::ObjectID device = 0;
    hal::IOBlock block;
    std::unique_ptr<Capture> capture;  // while started
  };
  std::map<hal::ObjectID, Tap> taps_;
  std::map<hal::ObjectID, Aggregate> aggregates_;
  std::map<hal::IOProcID, Proc> procs_;
  hal::IOProcID nextProc_ = 1;

  struct Listener {
    hal::ObjectID object;
    std::uint32_t selector;
    hal::PropertyListener call;
  };
  std::map<hal::ListenerID, Listener> listeners_;  // loop's lock
  hal::ListenerID nextListener_ = 1;

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;   // loop's lock: the ready connection, if any
  pa_context* pending_ = nullptr;   // loop's lock: a reconnection under way
  pa_time_event* retry_ = nullptr;  // loop's lock: its next step
  bool keepConnected_ = false;      // loop's lock: someone listens, a lost server is reconnected
  bool tried_ = false;
  bool fresh_ = false;
  std::atomic<bool> stale_{false};  // the server said something changed
  Snapshot snapshot_;
  std::map<std::pair<int, std::uint64_t>, hal::ObjectID> ids_;
  hal::ObjectID next_ = 2;
  ThreadAffinity affinity_;
};

}  // namespace zem::recorder::pulse
