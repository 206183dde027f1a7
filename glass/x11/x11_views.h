// The views of an X11 desktop. The window handle holds the X window ID; a
// window is its own content view, with y pointing down (flipped). The
// glass view is the compositor's blur-behind region of that window
// (_KDE_NET_WM_BLUR_BEHIND_REGION): it exists while the property does, and
// its frame rounded by its mask's corner radius becomes the property's
// rectangles. There is no glass class and no corner-radius property, so
// the logic always takes the visual-effect path with a mask image.
//
// XCB reports a window that does not exist as an error, never by ending
// the process; without a display every handle finds no view.
#pragma once

#include "views.h"

namespace zem::glass::x11 {

class X11Views final : public Views {
 public:
  Object viewAt(std::uint64_t address) override;
  Object window(const Object& view) override;
  Object contentView(const Object& window) override;
  std::vector<Object> subviews(const Object& view) override;
  std::optional<std::string> identifier(const Object& view) override;
  bool isFlipped(const Object&) override { return true; }
  Rect bounds(const Object& view) override;
  Object classNamed(std::string_view) override { return nullptr; }
  Object makeView(const Object&, const Rect&) override { return nullptr; }
  Object makeVisualEffectView(const Rect& frame) override;
  void setMaterial(const Object&, int) override {}
  void setBlendingMode(const Object&, int) override {}
  void setState(const Object&, int) override {}
  void setIdentifier(const Object&, std::string_view) override {}
  void addSubview(const Object& view, const Object& subview, int place, const Object& relativeTo) override;
  void setFrame(const Object& view, const Rect& frame) override;
  void removeFromSuperview(const Object& view) override;
  bool respondsToSelector(const Object&, std::string_view) override { return false; }
  void setNumberForKey(const Object&, double, std::string_view) override {}
  bool isVisualEffectView(const Object& view) override;
  Object makeImage(double width, double height, bool flipped, DrawingHandler handler) override;
  void setCapInsets(const Object& image, const EdgeInsets& insets) override;
  void setResizingMode(const Object&, int) override {}
  void setMaskImage(const Object& view, const Object& image) override;
  void setFillBlack() override {}
  void fillRoundedRect(const Rect& rect, double xRadius, double yRadius) override;
};

}  // namespace zem::glass::x11
