#include "clicks.h"

#include <cmath>
#include <memory>

#include "common/input_watch.h"

namespace zem::clicks {

namespace {

// Bottom-left space: the left and top edges belong to the screen, the
// right and bottom edges do not.
bool holds(const Rect& f, Point p) { return f.x <= p.x && p.x < f.x + f.width && f.y < p.y && p.y <= f.y + f.height; }

}  // namespace

std::int64_t countClick(ClickCounter& counter, unsigned type, std::uint32_t time, Point at,
                        const DoubleClickLimits& limits) {
  // Unsigned: a clock that wrapped around between the two still gives the
  // time between them.
  std::uint32_t elapsed = time - counter.time;
  bool again = counter.count > 0 && type == counter.type && elapsed <= limits.timeMs &&
               std::hypot(at.x - counter.at.x, at.y - counter.at.y) <= limits.distance;
  counter = {type, time, at, again ? counter.count + 1 : 1};
  return counter.count;
}

std::optional<Event> clickEvent(ClickPlatform& platform, const Element& systemWide, const MouseEvent& event,
                                ClickCounter& counter) {
  // Where the pointer was at the press when the platform tells, so that a
  // press handled late is still placed where it happened.
  Point p = event.location ? *event.location : platform.mouseLocation();
  std::int64_t count = countClick(counter, event.type, event.time, p, platform.doubleClickLimits());
  const std::vector<Rect> screens = platform.screens();
  std::optional<Rect> clicked;
  for (const Rect& screen : screens) {
    if (holds(screen, p)) {
      clicked = screen;
      break;
    }
  }
  if (!clicked) return std::nullopt;
  const Rect& f = *clicked;
  Rect primary = screens.empty() ? f : screens.front();
  double gx = p.x;
  double gy = primary.height - p.y;

  Event record = Event::object();
  record["x"] = (p.x - f.x) / f.width;
  record["y"] = (f.y + f.height - p.y) / f.height;
  record["gx"] = gx;
  record["gy"] = gy;
  record["count"] = count;
  record["right"] = event.type == kRightMouseDown;

  std::int32_t pid = 0;
  std::int32_t owner = windowOwner(platform, {gx, gy});
  std::int32_t host = platform.parentProcess();
  if (owner == host) {
    // The host's own windows are not described.
    pid = host;
  } else if (platform.isTrusted()) {
    Element element;
    if (platform.elementAtPosition(systemWide, static_cast<float>(gx), static_cast<float>(gy), element) == 0 && element)
      describeElement(platform, element, record, pid);
  }

  std::optional<std::string> app = pid != 0 ? platform.applicationName(pid) : platform.frontmostApplicationName();
  if (app) record["app"] = *app;
  return record;
}

int clicks(ClickPlatform& platform, const LineSink& sink, int inputFd) {
  bool trusted = platform.isTrustedWithPrompt();
  out(sink, {{"ready", true}, {"ax", trusted}});
  platform.setActivationPolicy(kActivationPolicyProhibited);
  Element systemWide = platform.systemWideElement();
  auto counter = std::make_shared<ClickCounter>();
  platform.addGlobalMonitor(kClickMask, [&platform, sink, systemWide, counter](const MouseEvent& event) {
    if (auto record = clickEvent(platform, systemWide, event, *counter)) out(sink, *record);
  });
  // Lines from the host mean nothing; its end ends the process.
  watchInput(inputFd, nullptr, [&platform] { platform.terminate(0); });
  platform.run();
  return 0;
}

}  // namespace zem::clicks
