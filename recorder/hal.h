// The sound platform, in the vocabulary of a hardware abstraction layer:
// every audio object (the system, a device, a stream, a process, a tap) is
// a 32-bit ID whose properties are read through an address of selector,
// scope and element. The recorder's logic only ever talks to this
// interface; pulse/ implements it on a PulseAudio server and sim/ on an
// in-memory object tree for tests.
//
// Threads: the logic calls a Hal from one thread only, the main thread
// (the short commands, set-up, the handling of changes and stop); checked
// builds of the PulseAudio backend hold it to that thread. Property
// listeners are called on the platform's notification thread. An IO proc's block is called on the
// device's capture thread (for PulseAudio, the client library's thread),
// one cycle at a time, from deviceStart until deviceStop returns. A block
// copies what it needs, hands it on and returns: it never calls the Hal and
// never waits on a queue or a file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zem::recorder::hal {

using ObjectID = std::uint32_t;
using OSStatus = std::int32_t;

constexpr OSStatus kNoError = 0;

constexpr std::uint32_t fourCC(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

constexpr ObjectID kAudioObjectSystemObject = 1;
constexpr ObjectID kAudioObjectUnknown = 0;
constexpr std::uint32_t kAudioObjectPropertyElementMain = 0;

constexpr std::uint32_t kAudioObjectPropertyScopeGlobal = fourCC("glob");
constexpr std::uint32_t kAudioObjectPropertyScopeInput = fourCC("inpt");
constexpr std::uint32_t kAudioObjectPropertyScopeOutput = fourCC("outp");

constexpr std::uint32_t kAudioHardwarePropertyDevices = fourCC("dev#");
constexpr std::uint32_t kAudioHardwarePropertyProcessObjectList = fourCC("prs#");
constexpr std::uint32_t kAudioHardwarePropertyDefaultInputDevice = fourCC("dIn ");
constexpr std::uint32_t kAudioHardwarePropertyDefaultSystemOutputDevice = fourCC("sOut");
constexpr std::uint32_t kAudioDevicePropertyDeviceUID = fourCC("uid ");
constexpr std::uint32_t kAudioObjectPropertyName = fourCC("lnam");
constexpr std::uint32_t kAudioDevicePropertyStreams = fourCC("stm#");
constexpr std::uint32_t kAudioDevicePropertyDeviceIsRunningSomewhere = fourCC("gone");
constexpr std::uint32_t kAudioDevicePropertyDeviceIsAlive = fourCC("livn");
constexpr std::uint32_t kAudioHardwarePropertyServiceRestarted = fourCC("srst");
constexpr std::uint32_t kAudioStreamPropertyVirtualFormat = fourCC("sfmt");
constexpr std::uint32_t kAudioTapPropertyFormat = fourCC("tfmt");
constexpr std::uint32_t kAudioProcessPropertyBundleID = fourCC("pbid");
constexpr std::uint32_t kAudioProcessPropertyPID = fourCC("ppid");
constexpr std::uint32_t kAudioProcessPropertyIsRunningInput = fourCC("piri");
constexpr std::uint32_t kAudioProcessPropertyIsRunningOutput = fourCC("piro");
constexpr std::uint32_t kAudioProcessPropertyDevices = fourCC("pdv#");

// Result codes the backends give back (the values Core Audio uses).
constexpr OSStatus kAudioHardwareUnspecifiedError = fourCC("what");
constexpr OSStatus kAudioHardwareUnknownPropertyError = fourCC("who?");
constexpr OSStatus kAudioHardwareBadPropertySizeError = fourCC("!siz");
constexpr OSStatus kAudioHardwareBadObjectError = fourCC("!obj");
constexpr OSStatus kAudioHardwareNotRunningError = fourCC("stop");
constexpr OSStatus kAudioHardwareIllegalOperationError = fourCC("nope");
constexpr OSStatus kAudioHardwareBadDeviceError = fourCC("!dev");
constexpr OSStatus kAudioHardwareBadStreamError = fourCC("!str");
constexpr OSStatus kAudioDeviceUnsupportedFormatError = fourCC("!dat");

struct PropertyAddress {
  std::uint32_t selector;
  std::uint32_t scope;
  std::uint32_t element;
};

// The 40-byte stream format record.
struct AudioStreamBasicDescription {
  double mSampleRate;
  std::uint32_t mFormatID;
  std::uint32_t mFormatFlags;
  std::uint32_t mBytesPerPacket;
  std::uint32_t mFramesPerPacket;
  std::uint32_t mBytesPerFrame;
  std::uint32_t mChannelsPerFrame;
  std::uint32_t mBitsPerChannel;
  std::uint32_t mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

constexpr std::uint32_t kAudioFormatLinearPCM = fourCC("lpcm");
constexpr std::uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr std::uint32_t kAudioFormatFlagIsPacked = 1u << 3;
constexpr std::uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

// One area of a buffer list, as a capture hands it over.
struct AudioBuffer {
  std::uint32_t channels = 0;  // interleaved channels in this area
  std::uint32_t byteSize = 0;
  void* data = nullptr;
};

// What a process tap captures.
struct TapDescription {
  enum class Kind {
    StereoMixdownOfProcesses,           // the listed processes only
    StereoGlobalTapButExcludeProcesses  // every process but the listed ones
  };
  Kind kind = Kind::StereoGlobalTapButExcludeProcesses;
  std::vector<ObjectID> processes;
  std::optional<std::string> deviceUID;  // the output device to tap; unset: the default one
  std::optional<std::uint32_t> stream;   // that device's output stream
  std::string uuid;
  bool isPrivate = false;
  std::uint32_t muteBehavior = 0;  // 0: the tapped audio keeps playing
};

// Aggregate device descriptions are mappings, as JSON objects.
using Description = nlohmann::json;

// Told that a property may have changed. Called on the platform's
// notification thread; it reads nothing there and returns at once (the
// recorder posts to its main loop, which reads the property again).
using PropertyListener = std::function<void()>;
using ListenerID = std::uint64_t;

using IOProcID = std::uint64_t;
// Called once per capture cycle on the device's own thread with the cycle's
// input buffers. It must copy what it needs and return at once.
using IOBlock = std::function<void(std::span<const AudioBuffer> input)>;

class Hal {
 public:
  virtual ~Hal() = default;

  // The size in bytes of a property's value. The byte-shaped reads keep
  // Core Audio's form (a size, then a read into the caller's memory),
  // because the logic's own checks of sizes and counts work on it.
  virtual OSStatus getPropertyDataSize(ObjectID object, const PropertyAddress& address, std::uint32_t& size) = 0;
  // Reads a property's value into `data`, which holds `size` bytes; `size`
  // comes back as the number of bytes written. Not for text properties.
  virtual OSStatus getPropertyData(ObjectID object, const PropertyAddress& address, std::uint32_t& size,
                                   void* data) = 0;
  // A text property's value: the text, or nothing when the read succeeds
  // but yields none. The backend owns whatever platform object carried it.
  virtual OSStatus getPropertyText(ObjectID object, const PropertyAddress& address,
                                   std::optional<std::string>& text) = 0;

  virtual OSStatus createProcessTap(const TapDescription& description, ObjectID& tap) = 0;
  virtual OSStatus destroyProcessTap(ObjectID tap) = 0;
  virtual OSStatus createAggregateDevice(const Description& description, ObjectID& device) = 0;
  virtual OSStatus destroyAggregateDevice(ObjectID device) = 0;
  virtual OSStatus createIOProcIDWithBlock(IOProcID& proc, ObjectID device, IOBlock block) = 0;
  virtual OSStatus destroyIOProcID(ObjectID device, IOProcID proc) = 0;
  // After deviceStop returns, the proc's block is not called again.
  virtual OSStatus deviceStart(ObjectID device, IOProcID proc) = 0;
  virtual OSStatus deviceStop(ObjectID device, IOProcID proc) = 0;

  // Calls `listener` whenever the property may have changed, until it is
  // removed. The recorder listens for: the default input and output devices
  // and the device list (system object), a device's being alive (a device
  // that goes away, or every device when the sound service does), and the
  // service's restart after it was lost (system object).
  virtual OSStatus addPropertyListener(ObjectID object, const PropertyAddress& address, PropertyListener listener,
                                       ListenerID& id) = 0;
  virtual OSStatus removePropertyListener(ListenerID id) = 0;
};

}  // namespace zem::recorder::hal
