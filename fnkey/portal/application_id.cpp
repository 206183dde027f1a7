#include "portal/application_id.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zem::fnkey::portal {

namespace {

// The unit's name from one cgroup line: the unified hierarchy ("0::/…")
// or systemd's own ("N:name=systemd:/…").
std::string_view unitOf(std::string_view path) {
  while (!path.empty()) {
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.starts_with("app-") && (last.ends_with(".scope") || last.ends_with(".service"))) return last;
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  return {};
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      int value = 0;
      for (char c : text.substr(i + 2, 2)) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + digit;
      }
      out += static_cast<char>(value);
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> idOfUnit(std::string_view unit) {
  if (unit.empty()) return std::nullopt;
  bool scope = unit.ends_with(".scope");
  std::string_view name = unit.substr(4, unit.size() - 4 - (scope ? 6 : 8));
  if (scope) {
    // A scope always ends in a random part.
    std::size_t dash = name.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    name = name.substr(0, dash);
  } else if (std::size_t at = name.find('@'); at != std::string_view::npos) {
    name = name.substr(0, at);
  }
  // What is left holds a dash only after a launcher's name.
  if (std::size_t dash = name.find('-'); dash != std::string_view::npos) name = name.substr(dash + 1);
  if (name.empty() || name.find('-') != std::string_view::npos) return std::nullopt;
  return unescape(name);
}

}  // namespace

std::optional<std::string> applicationIdFromCgroup(std::string_view cgroup) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start < cgroup.size()) {
    std::size_t end = cgroup.find('\n', start);
    std::string_view line = cgroup.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? cgroup.size() : end + 1;
    bool unified = line.starts_with("0::");
    std::size_t systemd = line.find(":name=systemd:");
    if (!unified && systemd == std::string_view::npos) continue;
    std::string_view path = unified ? line.substr(3) : line.substr(systemd + 14);
    if (auto id = idOfUnit(unitOf(path))) {
      found = id;
      if (unified) break;
    }
  }
  return found;
}

std::optional<std::string> applicationIdOfProcess(std::int32_t processIdentifier) {
  if (processIdentifier <= 0) return std::nullopt;
  std::ifstream file("/proc/" + std::to_string(processIdentifier) + "/cgroup");
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return applicationIdFromCgroup(text.str());
}

std::string hostApplicationId() {
  if (const char* id = std::getenv("ZEM_FNKEY_APP_ID"); id && *id) return id;
  std::string desktop = std::getenv("CHROME_DESKTOP") ? std::getenv("CHROME_DESKTOP") : "";
  if (desktop.ends_with(".desktop")) desktop.resize(desktop.size() - 8);
  return desktop;
}

}  // namespace zem::fnkey::portal
