#include "sim/sim_desktop.h"

#include <utility>

namespace zem::glass::sim {

namespace {

nlohmann::json regionJson(const BlurRegion& region) {
  const RoundedRect& s = region.shape;
  nlohmann::json rects = nlohmann::json::array();
  for (const PixelRect& r : region.rects) rects.push_back({r.x, r.y, r.width, r.height});
  return {{"shape", {s.left, s.top, s.right, s.bottom}}, {"radius", s.radius}, {"rects", rects}};
}

}  // namespace

// Commands:
//   {"cmd":"reset"}
//   {"cmd":"window","handle":H,"width":W,"height":H,"scale":S}: a window
//     that the handle H names (800 by 600 pixels at 1x unless given)
//   {"cmd":"close","handle":H}: the window is gone; the handle still holds
//     its number
//   {"cmd":"blur","handle":H}: the region behind the window, or null:
//     {"shape":[left,top,right,bottom],"radius":R,"rects":[[x,y,w,h],...]}
//   {"cmd":"calls"}: the calls made since the last time, as [name, handle]
nlohmann::json SimDesktop::control(const nlohmann::json& command) {
  const std::string cmd = command.at("cmd");
  if (cmd == "reset") {
    windows_.clear();
    calls_ = nlohmann::json::array();
  } else if (cmd == "window") {
    windows_[command.at("handle").get<WindowId>()] = {
        {command.value("width", 800u), command.value("height", 600u), command.value("scale", 1.0)}, true, {}};
  } else if (cmd == "close") {
    windows_.at(command.at("handle").get<WindowId>()).open = false;
  } else if (cmd == "blur") {
    const Window& window = windows_.at(command.at("handle").get<WindowId>());
    return window.blur ? regionJson(*window.blur) : nullptr;
  } else if (cmd == "calls") {
    return std::exchange(calls_, nlohmann::json::array());
  } else {
    return {{"error", "unknown command " + cmd}};
  }
  return nullptr;
}

std::optional<WindowId> SimDesktop::windowOf(std::uint64_t handle) {
  calls_.push_back({"windowOf", handle});
  if (!windows_.contains(handle)) return std::nullopt;
  return handle;
}

std::optional<WindowSize> SimDesktop::sizeOf(WindowId window) {
  calls_.push_back({"sizeOf", window});
  const Window& w = windows_.at(window);
  if (!w.open) return std::nullopt;
  return w.size;
}

void SimDesktop::setBlur(WindowId window, const BlurRegion& region) {
  calls_.push_back({"setBlur", window});
  Window& w = windows_.at(window);
  if (w.open) w.blur = region;
}

void SimDesktop::clearBlur(WindowId window) {
  calls_.push_back({"clearBlur", window});
  Window& w = windows_.at(window);
  if (w.open) w.blur.reset();
}

}  // namespace zem::glass::sim
