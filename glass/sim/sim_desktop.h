// A simulated desktop for tests: windows named by handles, each with a
// size and a scale, that may close; the blur region set behind each; and
// every call the logic makes, logged. Used by the test addon only.
#pragma once

#include <map>
#include <nlohmann/json.hpp>

#include "desktop.h"

namespace zem::glass::sim {

class SimDesktop final : public Desktop {
 public:
  // Test commands, given and answered as JSON (see sim_desktop.cpp).
  nlohmann::json control(const nlohmann::json& command);

  std::optional<WindowId> windowOf(std::uint64_t handle) override;
  std::optional<WindowSize> sizeOf(WindowId window) override;
  void setBlur(WindowId window, const BlurRegion& region) override;
  void clearBlur(WindowId window) override;

 private:
  struct Window {
    WindowSize size;
    bool open = true;
    std::optional<BlurRegion> blur;
  };
  std::map<WindowId, Window> windows_;  // by the handle that names them
  nlohmann::json calls_ = nlohmann::json::array();
};

}  // namespace zem::glass::sim
