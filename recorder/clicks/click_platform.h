// The desktop as the click monitor sees it: presses of the left and right
// buttons, the screens and the stack of windows, the accessible element at
// a point and what it says of itself, applications' names and the main
// loop. Positions are pixels of the display, from its top-left corner, y
// pointing down. X11 with AT-SPI is x11/ (inside the click module); tests
// script sim/.
//
// Threads: everything is called on the thread that runs run(), and the
// press handler is called there; terminate() may come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zem::clicks {

struct Point {
  double x = 0, y = 0;
};
// By its top-left corner and size.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
// Its top and left edges in, its bottom and right edges out.
inline bool contains(const Rect& r, Point q) {
  return r.x <= q.x && q.x < r.x + r.width && r.y <= q.y && q.y < r.y + r.height;
}

enum class Button { left, right };

struct Press {
  Button button = Button::left;
  // The display server's time of the press, in milliseconds (it wraps
  // around after 49.7 days).
  std::uint32_t time = 0;
  // Where the pointer was as the press came in.
  Point at;
};

// A press of the same button within this time and distance of the one
// before counts one click more.
struct DoubleClickLimits {
  std::uint32_t timeMs = 400;
  double distance = 4;
};

// A window on the screen.
struct StackedWindow {
  Rect bounds;
  std::optional<std::int32_t> pid;  // the process showing it, when it says
  std::optional<double> opacity;    // 0 (transparent) to 1, when set
  bool overrideRedirect = false;    // a menu, popup or tooltip no window manager manages
};

// An accessible element of some application, held while anyone holds it;
// empty is none.
using Element = std::shared_ptr<const void>;

// What an element is, as far as describing a click needs to tell.
enum class Role {
  unknown,
  passwordText,
  staticText,
  link,
  menuItem,
  button,
  textField,
  incrementor,
  checkBox,
  radioButton,
  comboBox,
  slider,
  scrollBar,
  progressIndicator,
  image,
  heading,
  list,
  outline,
  cell,
  menu,
  menuBar,
  toolbar,
  tabGroup,
  window,
  application,
  webArea,
  group,
};

// The texts an element may have.
enum class Text {
  roleName,     // its role in words, as its application names it ("push button")
  name,         // its name or title
  description,  // a longer description
  placeholder,  // the hint an empty field shows
  help,         // a help text
  value,        // the text it holds; never that of a password field
};

class ClickPlatform {
 public:
  virtual ~ClickPlatform() = default;

  // Whether the desktop's accessibility is on, now: without it no element
  // is found.
  virtual bool accessibilityEnabled() = 0;
  // Calls `handler` on the main loop with every left and right press on
  // any window, in order, for the life of the platform.
  virtual void watchPresses(std::function<void(const Press&)> handler) = 0;
  // The desktop's double-click time and distance, as they are now.
  virtual DoubleClickLimits doubleClickLimits() = 0;
  // The screens, the primary one first.
  virtual std::vector<Rect> screens() = 0;
  // The windows on the screen, front to back.
  virtual std::vector<StackedWindow> windowStack() = 0;
  // The process that started this one: the host, whose windows are not
  // described.
  virtual std::int32_t hostProcess() = 0;
  // The name of the application of process `pid`, and of the one in front.
  virtual std::optional<std::string> applicationName(std::int32_t pid) = 0;
  virtual std::optional<std::string> frontApplicationName() = 0;

  // The deepest accessible element at `at` in the window on top there.
  virtual Element elementAt(Point at) = 0;
  virtual std::optional<std::int32_t> processOf(const Element& element) = 0;
  virtual std::optional<Role> roleOf(const Element& element) = 0;
  // As the application gives it: untrimmed, uncut.
  virtual std::optional<std::string> textOf(const Element& element, Text text) = 0;
  virtual Element parentOf(const Element& element) = 0;
  // The title of the window the element lies in.
  virtual std::optional<std::string> windowTitleOf(const Element& element) = 0;

  // Runs the main loop; returns only once terminate() was called.
  virtual void run() = 0;
  // Ends the process at once with `status`.
  virtual void terminate(int status) = 0;
};

}  // namespace zem::clicks
