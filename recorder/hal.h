// The sound platform, in the vocabulary of a hardware abstraction layer:
// every audio object (the system, a device, a stream, a process, a tap) is
// a 32-bit ID whose properties are read through an address of selector,
// scope and element. The recorder's logic only ever talks to this
// interface; pulse/ implements it on a PulseAudio server and sim/ on an
// in-memory object tree for tests.
#pragma once

#include <cstdint>
#include <string>

namespace zem::hal {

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

struct PropertyAddress {
  std::uint32_t selector;
  std::uint32_t scope;
  std::uint32_t element;
};

// A text property's value is handed out as a reference that the reader
// owns and gives back with release(), even when the read failed but still
// produced one.
using TextRef = const std::string*;
inline void release(TextRef text) { delete text; }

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

class Hal {
 public:
  virtual ~Hal() = default;

  // The size in bytes of a property's value.
  virtual OSStatus getPropertyDataSize(ObjectID object, const PropertyAddress& address,
                                       std::uint32_t& size) = 0;
  // Reads a property's value into `data`, which holds `size` bytes; `size`
  // comes back as the number of bytes written. A text property writes one
  // TextRef.
  virtual OSStatus getPropertyData(ObjectID object, const PropertyAddress& address,
                                   std::uint32_t& size, void* data) = 0;
};

}  // namespace zem::hal
