#include "clicks.h"

#include <cmath>
#include <memory>

#include "common/input_watch.h"

namespace zem::clicks {

std::int64_t countClick(ClickCounter& counter, const Press& press, const DoubleClickLimits& limits) {
  // Unsigned: a clock that wrapped around between the two still gives the
  // time between them.
  std::uint32_t elapsed = press.time - counter.time;
  bool again = counter.count > 0 && press.button == counter.button && elapsed <= limits.timeMs &&
               std::hypot(press.at.x - counter.at.x, press.at.y - counter.at.y) <= limits.distance;
  counter = {press.button, press.time, press.at, again ? counter.count + 1 : 1};
  return counter.count;
}

std::optional<Event> clickEvent(ClickPlatform& platform, const Press& press, ClickCounter& counter) {
  const Point p = press.at;
  std::int64_t count = countClick(counter, press, platform.doubleClickLimits());
  const std::vector<Rect> screens = platform.screens();
  const Rect* clicked = nullptr;
  for (const Rect& screen : screens) {
    if (contains(screen, p)) {
      clicked = &screen;
      break;
    }
  }
  if (!clicked) return std::nullopt;
  const Rect& f = *clicked;

  Event record = Event::object();
  record["x"] = (p.x - f.x) / f.width;
  record["y"] = (p.y - f.y) / f.height;
  record["gx"] = p.x;
  record["gy"] = p.y;
  record["count"] = count;
  record["right"] = press.button == Button::right;

  std::int32_t pid = 0;
  std::int32_t host = platform.hostProcess();
  if (windowOwner(platform, p) == host) {
    // The host's own windows are not described.
    pid = host;
  } else if (platform.accessibilityEnabled()) {
    if (Element element = platform.elementAt(p)) describeElement(platform, element, record, pid);
  }

  std::optional<std::string> app = pid != 0 ? platform.applicationName(pid) : platform.frontApplicationName();
  if (app) record["app"] = *app;
  return record;
}

int clicks(ClickPlatform& platform, const LineSink& sink, int inputFd) {
  out(sink, {{"ready", true}, {"ax", platform.accessibilityEnabled()}});
  auto counter = std::make_shared<ClickCounter>();
  platform.watchPresses([&platform, sink, counter](const Press& press) {
    if (auto record = clickEvent(platform, press, *counter)) out(sink, *record);
  });
  // Lines from the host mean nothing; its end ends the process.
  watchInput(inputFd, nullptr, [&platform] { platform.terminate(0); });
  platform.run();
  return 0;
}

}  // namespace zem::clicks
