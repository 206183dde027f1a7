// The application id under which the desktop started a process. GNOME,
// KDE and Flatpak start each application in a systemd unit named after
// its desktop id: app[-<launcher>]-<id>-<random>.scope, or
// app[-<launcher>]-<id>[@<random>].service, with "-" in the id escaped as
// "\x2d". The unit is the last part of the process's control group path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zem::fnkey::portal {

// The id in the text of /proc/<pid>/cgroup; nothing when the process is
// not in such a unit.
std::optional<std::string> applicationIdFromCgroup(std::string_view cgroup);
// The same for a running process.
std::optional<std::string> applicationIdOfProcess(std::int32_t processIdentifier);

// The id of the host application that started this program, which the
// portal is told: ZEM_FNKEY_APP_ID, else the desktop file that
// CHROME_DESKTOP names without ".desktop" (Electron sets it from the
// application's desktopName); "" when neither is set.
std::string hostApplicationId();

}  // namespace zem::fnkey::portal
