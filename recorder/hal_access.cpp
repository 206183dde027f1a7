#include "hal_access.h"

namespace zem::recorder {

using namespace hal;

PropertyAddress addr(std::uint32_t selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

std::uint32_t u32(Hal& hal, ObjectID object, std::uint32_t selector) {
  std::uint32_t value = 0;
  std::uint32_t size = sizeof value;
  PropertyAddress address = addr(selector);
  return hal.getPropertyData(object, address, size, &value) == kNoError ? value : 0;
}

std::optional<std::string> str(Hal& hal, ObjectID object, std::uint32_t selector) {
  std::optional<std::string> text;
  if (hal.getPropertyText(object, addr(selector), text) != kNoError) return std::nullopt;
  return text;
}

std::vector<ObjectID> list(Hal& hal, ObjectID object, std::uint32_t selector, std::uint32_t scope) {
  PropertyAddress address{selector, scope, kAudioObjectPropertyElementMain};
  std::uint32_t size = 0;
  if (hal.getPropertyDataSize(object, address, size) != kNoError || size == 0) return {};
  std::size_t count = size / sizeof(ObjectID);
  if (count == 0) return {};
  std::vector<ObjectID> ids(count, 0);
  // Ask for whole entries only, so that a size that is not a multiple of 4
  // can never make the read run past the list.
  size = static_cast<std::uint32_t>(count * sizeof(ObjectID));
  if (hal.getPropertyData(object, address, size, ids.data()) != kNoError) return {};
  return ids;
}

bool streams(Hal& hal, ObjectID device, bool input) {
  PropertyAddress address{kAudioDevicePropertyStreams,
                          input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput,
                          kAudioObjectPropertyElementMain};
  std::uint32_t size = 0;
  return hal.getPropertyDataSize(device, address, size) == kNoError && size != 0;
}

ObjectID defaultDevice(Hal& hal, std::uint32_t selector) {
  ObjectID value = 0;
  std::uint32_t size = sizeof value;
  PropertyAddress address = addr(selector);
  hal.getPropertyData(kAudioObjectSystemObject, address, size, &value);
  return value;
}

std::optional<ObjectID> deviceByUID(Hal& hal, const std::string& uid) {
  for (ObjectID device : list(hal, kAudioObjectSystemObject, kAudioHardwarePropertyDevices)) {
    auto text = str(hal, device, kAudioDevicePropertyDeviceUID);
    if (text && *text == uid) return device;
  }
  return std::nullopt;
}

std::vector<ObjectID> processObjects(Hal& hal, const std::vector<std::string>& given) {
  std::vector<ObjectID> result;
  for (ObjectID object : list(hal, kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList)) {
    std::string bundle = str(hal, object, kAudioProcessPropertyBundleID).value_or("");
    if (bundle.empty()) continue;
    for (const std::string& prefix : given) {
      if (bundle.starts_with(prefix)) {
        result.push_back(object);
        break;
      }
    }
  }
  return result;
}

}  // namespace zem::recorder
