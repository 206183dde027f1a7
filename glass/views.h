// The view operations zem_glass's logic uses: the handle's view, its window
// and content view, subviews and identifiers, view classes, frames, the
// corner-radius property, and stretchable mask images. addon.cpp wires the
// X11 views; the test addon wires the simulated view tree (sim/).
//
// Threading: called on the JavaScript thread only, inside shape().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem::glass {

// A view, window, class or image of the platform's, kept alive by whoever
// holds it. Empty means none.
using Object = std::shared_ptr<void>;

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
};

// Draws an image into the rectangle it is given; true on success.
using DrawingHandler = std::function<bool(const Rect& rect)>;

class Views {
 public:
  virtual ~Views() = default;

  // The view at the address a window handle holds, or none.
  virtual Object viewAt(std::uint64_t address) = 0;
  virtual Object window(const Object& view) = 0;
  virtual Object contentView(const Object& window) = 0;
  virtual std::vector<Object> subviews(const Object& view) = 0;
  virtual std::optional<std::string> identifier(const Object& view) = 0;
  virtual bool isFlipped(const Object& view) = 0;
  virtual Rect bounds(const Object& view) = 0;

  // The class of that name, or none.
  virtual Object classNamed(std::string_view name) = 0;
  // alloc and initWithFrame: of a class from classNamed().
  virtual Object makeView(const Object& viewClass, const Rect& frame) = 0;
  virtual Object makeVisualEffectView(const Rect& frame) = 0;
  virtual void setMaterial(const Object& view, int material) = 0;
  virtual void setBlendingMode(const Object& view, int mode) = 0;
  virtual void setState(const Object& view, int state) = 0;
  virtual void setIdentifier(const Object& view, std::string_view identifier) = 0;
  // `place` is NSWindowBelow or NSWindowAbove; `relativeTo` may be none.
  virtual void addSubview(const Object& view, const Object& subview, int place, const Object& relativeTo) = 0;
  virtual void setFrame(const Object& view, const Rect& frame) = 0;
  virtual void removeFromSuperview(const Object& view) = 0;

  virtual bool respondsToSelector(const Object& view, std::string_view selector) = 0;
  virtual void setNumberForKey(const Object& view, double value, std::string_view key) = 0;
  virtual bool isVisualEffectView(const Object& view) = 0;

  virtual Object makeImage(double width, double height, bool flipped, DrawingHandler handler) = 0;
  // A stretchable mask keeps its rounded corners whole in its caps, so the
  // caps are the corner radius: a platform that works the region out
  // instead of drawing it (X11) reads the radius from them.
  virtual void setCapInsets(const Object& image, const EdgeInsets& insets) = 0;
  virtual void setResizingMode(const Object& image, int mode) = 0;
  virtual void setMaskImage(const Object& view, const Object& image) = 0;
  // Drawing, inside a drawing handler: black as the fill colour, then a
  // rounded rectangle filled with it.
  virtual void setFillBlack() = 0;
  virtual void fillRoundedRect(const Rect& rect, double xRadius, double yRadius) = 0;
};

// The views of this addon (defined by the addon's entry file).
Views& glassViews();

}  // namespace zem::glass
