// Small reads over the sound platform. Every failure becomes a neutral
// value (0, nothing, an empty list, false); nothing is ever reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hal.h"

namespace zem::recorder {

hal::PropertyAddress addr(std::uint32_t selector);

std::uint32_t u32(hal::Hal& hal, hal::ObjectID object, std::uint32_t selector);
std::optional<std::string> str(hal::Hal& hal, hal::ObjectID object, std::uint32_t selector);
std::vector<hal::ObjectID> list(hal::Hal& hal, hal::ObjectID object, std::uint32_t selector,
                                std::uint32_t scope = hal::kAudioObjectPropertyScopeGlobal);
bool streams(hal::Hal& hal, hal::ObjectID device, bool input);
hal::ObjectID defaultDevice(hal::Hal& hal, std::uint32_t selector);
std::optional<hal::ObjectID> deviceByUID(hal::Hal& hal, const std::string& uid);
// Process objects whose bundle identifier begins with one of `given`.
std::vector<hal::ObjectID> processObjects(hal::Hal& hal, const std::vector<std::string>& given);

}  // namespace zem::recorder
