// The sound server as the recorder sees it: devices, the defaults, the
// client processes that play or capture sound, captures, and notices of
// change. The recorder's logic only ever talks to this interface; pulse/
// implements it on a PulseAudio server (or PipeWire's pulse server) and sim/
// simulates it for tests.
//
// Threads: the logic calls a SoundServer from one thread only, the main
// thread (the short commands, set-up, the handling of changes and stop).
// A capture's chunks and its end, and the notices of change, come on the
// server's own thread: each handler copies what it needs, hands it on and
// returns at once; it never calls the SoundServer and never waits on a
// queue or a file. Once stopCapture() or unwatch() returns, its handlers
// are not called again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zem::recorder {

// Why something could not be had from the sound server. The values are the
// numbers the "error" events have always carried (four-character codes read
// as 32-bit numbers), which hosts may match on.
enum class SoundStatus : std::int32_t {
  ok = 0,
  noServer = 1937010544,          // no sound server can be reached ('stop')
  noDevice = 560227702,           // the device does not exist, or has gone ('!dev')
  unsupportedFormat = 560226676,  // the device cannot be captured as 32-bit float ('!dat')
  refused = 2003329396,           // the server refused the capture for another reason ('what')
};

enum class Direction { input, output };

struct SoundDevice {
  std::string id;    // the server's name for it: what "--mic" and "--output" take
  std::string name;  // what the user sees
  Direction direction = Direction::input;
  bool running = false;  // some client captures from it or plays into it now
  double rate = 0;       // its own sample rate and channel count
  std::uint32_t channels = 0;
};

// A client process with at least one stream on the server.
struct SoundClient {
  std::int32_t pid = 0;  // 0: the client did not say which process it is
  std::string appId;     // its application ID, else its program's name
  bool capturing = false;
  bool playing = false;
  std::vector<std::string> devices;  // the devices its streams use, first use first (a monitor's: its output)
};

struct SoundServerState {
  std::vector<SoundDevice> devices;  // in the server's order
  std::string defaultInput;          // "" when there is none
  std::string defaultOutput;
  std::vector<SoundClient> clients;
};

// The device whose ID is `id`, or nullptr.
inline const SoundDevice* findDevice(const SoundServerState& state, const std::string& id) {
  for (const SoundDevice& device : state.devices)
    if (device.id == id) return &device;
  return nullptr;
}

// What a capture takes: an input device as it hears, or an output device's
// sound (everything it plays, or only the streams of chosen processes mixed
// together, clocked by the device). The server converts to `rate` and
// `channels`; samples arrive as interleaved 32-bit floats.
struct CaptureRequest {
  std::string device;
  bool onlyProcesses = false;  // an output: only the streams of `processes`
  std::set<std::int32_t> processes;
  double rate = 48000;
  std::uint32_t channels = 2;
};

// `frames` interleaved frames of the capture's format.
using ChunkHandler = std::function<void(const float* samples, std::size_t frames)>;
// The capture has ended by itself: its device went away, or the server.
using EndHandler = std::function<void()>;

enum class SoundChange {
  defaults,    // the default input or output changed
  devices,     // a device was added or removed
  serverLost,  // the server went away (every capture has ended)
  serverBack,  // a server can be reached again
};
using ChangeHandler = std::function<void(SoundChange)>;

using CaptureID = std::uint64_t;

// Whether this program may capture other applications' sound.
enum class CaptureAccess {
  granted,  // the server hands over the default output's sound
  denied,   // it refuses, or never hands anything over, for lack of access
  unknown,  // no server can be reached
};

class SoundServer {
 public:
  virtual ~SoundServer() = default;

  // What the server has now; nothing when no server can be reached (or it
  // does not answer in time).
  virtual std::optional<SoundServerState> state() = 0;

  // Starts a capture, or gives why it cannot. The chunks come on the
  // server's thread from now until stopCapture(); `ended` is called at most
  // once, when the capture ends by itself.
  virtual SoundStatus startCapture(const CaptureRequest& request, ChunkHandler chunks, EndHandler ended,
                                   CaptureID& id) = 0;
  // What was captured before the stop still reaches the chunk handler.
  virtual void stopCapture(CaptureID id) = 0;

  // Tries a capture of the default output's sound, and gives up on it.
  // Waits a few seconds at most.
  virtual CaptureAccess captureAccess() = 0;

  // Notices of change from now until unwatch(). While watched, a server
  // that is lost (or was never there) is sought again in the background.
  virtual void watch(ChangeHandler changed) = 0;
  virtual void unwatch() = 0;
};

}  // namespace zem::recorder
