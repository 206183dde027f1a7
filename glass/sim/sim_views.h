// A simulated view tree for tests: windows with or without a content view,
// flipped and unflipped views, subviews with identifiers, a glass class
// that may or may not exist and may or may not have a corner radius, and
// visual-effect views with mask images. Every operation the logic calls is
// logged. Used by the test addon only.
#pragma once

#include <map>
#include <nlohmann/json.hpp>

#include "views.h"

namespace zem::glass::sim {

class SimViews final : public Views {
 public:
  // Test commands, given and answered as JSON (see sim_views.cpp).
  nlohmann::json control(const nlohmann::json& command);

  Object viewAt(std::uint64_t address) override;
  Object window(const Object& view) override;
  Object contentView(const Object& window) override;
  std::vector<Object> subviews(const Object& view) override;
  std::optional<std::string> identifier(const Object& view) override;
  bool isFlipped(const Object& view) override;
  Rect bounds(const Object& view) override;
  Object classNamed(std::string_view name) override;
  Object makeView(const Object& viewClass, const Rect& frame) override;
  Object makeVisualEffectView(const Rect& frame) override;
  void setMaterial(const Object& view, int material) override;
  void setBlendingMode(const Object& view, int mode) override;
  void setState(const Object& view, int state) override;
  void setIdentifier(const Object& view, std::string_view identifier) override;
  void addSubview(const Object& view, const Object& subview, int place, const Object& relativeTo) override;
  void setFrame(const Object& view, const Rect& frame) override;
  void removeFromSuperview(const Object& view) override;
  bool respondsToSelector(const Object& view, std::string_view selector) override;
  void setNumberForKey(const Object& view, double value, std::string_view key) override;
  bool isVisualEffectView(const Object& view) override;
  Object makeImage(double width, double height, bool flipped, DrawingHandler handler) override;
  void setCapInsets(const Object& image, const EdgeInsets& insets) override;
  void setResizingMode(const Object& image, int mode) override;
  void setMaskImage(const Object& view, const Object& image) override;
  void setFillBlack() override;
  void fillRoundedRect(const Rect& rect, double xRadius, double yRadius) override;

 private:
  struct State;
  std::shared_ptr<State> state_ = makeState();
  static std::shared_ptr<State> makeState();
  void log(nlohmann::json call);
};

}  // namespace zem::glass::sim
