#include "sim/sim_views.h"

#include <algorithm>

namespace zem::glass::sim {

namespace {

enum class Kind { plain, visualEffect, glass };

struct SimImage {
  double width, height;
  bool flipped;
  DrawingHandler handler;
  EdgeInsets insets;
  std::optional<int> resizingMode;
};

struct SimWindow;

struct SimView {
  int id = 0;
  Kind kind = Kind::plain;
  bool flipped = false;
  Rect bounds, frame;
  std::optional<std::string> identifier;
  bool cornerRadiusProperty = false;
  std::optional<double> cornerRadius;
  std::optional<int> material, blendingMode, state;
  std::shared_ptr<SimImage> mask;
  std::weak_ptr<SimView> superview;
  std::vector<std::shared_ptr<SimView>> subviews;
  std::shared_ptr<SimWindow> window;
};

struct SimWindow {
  int id = 0;
  std::shared_ptr<SimView> contentView;
};

struct SimClass {
  bool cornerRadius = true;
};

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::visualEffect:
      return "visualEffect";
    case Kind::glass:
      return "glass";
    default:
      return "plain";
  }
}

nlohmann::json rectJson(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

template <typename T>
std::shared_ptr<T> as(const Object& object) {
  return std::static_pointer_cast<T>(object);
}

}  // namespace

struct SimViews::State {
  std::map<int, std::shared_ptr<SimView>> views;
  std::map<int, std::shared_ptr<SimWindow>> windows;
  std::map<std::uint64_t, std::weak_ptr<SimView>> addresses;
  std::shared_ptr<SimClass> glassClass;
  nlohmann::json calls = nlohmann::json::array();
  nlohmann::json drawing = nlohmann::json::array();
  int nextId = 1000;

  nlohmann::json tree(const SimView& v) const {
    nlohmann::json out = {{"id", v.id}, {"kind", kindName(v.kind)}, {"frame", rectJson(v.frame)}};
    out["identifier"] = v.identifier ? nlohmann::json(*v.identifier) : nlohmann::json(nullptr);
    if (v.material) out["material"] = *v.material;
    if (v.blendingMode) out["blendingMode"] = *v.blendingMode;
    if (v.state) out["state"] = *v.state;
    if (v.cornerRadius) out["cornerRadius"] = *v.cornerRadius;
    if (v.mask) {
      const auto& m = *v.mask;
      out["mask"] = {{"size", {m.width, m.height}},
                     {"flipped", m.flipped},
                     {"insets", {m.insets.top, m.insets.left, m.insets.bottom, m.insets.right}},
                     {"resizingMode", m.resizingMode ? nlohmann::json(*m.resizingMode) : nlohmann::json(nullptr)}};
    }
    out["subviews"] = nlohmann::json::array();
    for (const auto& s : v.subviews) out["subviews"].push_back(tree(*s));
    return out;
  }
};

std::shared_ptr<SimViews::State> SimViews::makeState() { return std::make_shared<State>(); }

void SimViews::log(nlohmann::json call) { state_->calls.push_back(std::move(call)); }

// Commands:
//   {"cmd":"reset"}
//   {"cmd":"view","id":N,"flipped":B,"width":W,"height":H,"identifier":S,
//    "kind":"plain|visualEffect|glass","cornerRadiusProperty":B,"parent":N}
//   {"cmd":"window","id":N,"content":N|null} and {"cmd":"attach","view":N,"window":N}
//   {"cmd":"address","address":A,"view":N}
//   {"cmd":"glassClass","exists":B,"cornerRadius":B}
//   {"cmd":"tree","id":N}, {"cmd":"calls"}, {"cmd":"draw","view":N}
nlohmann::json SimViews::control(const nlohmann::json& command) {
  State& s = *state_;
  const std::string cmd = command.at("cmd");
  if (cmd == "reset") {
    state_ = makeState();
  } else if (cmd == "view") {
    auto v = std::make_shared<SimView>();
    v->id = command.at("id");
    v->flipped = command.value("flipped", false);
    v->bounds = {0, 0, command.value("width", 800.0), command.value("height", 600.0)};
    v->frame = v->bounds;
    if (command.contains("identifier")) v->identifier = command["identifier"].get<std::string>();
    std::string kind = command.value("kind", "plain");
    v->kind = kind == "visualEffect" ? Kind::visualEffect : kind == "glass" ? Kind::glass : Kind::plain;
    v->cornerRadiusProperty = command.value("cornerRadiusProperty", false);
    if (command.contains("parent")) {
      auto parent = s.views.at(command["parent"].get<int>());
      v->superview = parent;
      parent->subviews.push_back(v);
    }
    s.views[v->id] = v;
  } else if (cmd == "window") {
    auto w = std::make_shared<SimWindow>();
    w->id = command.at("id");
    if (command.contains("content") && command["content"].is_number()) {
      w->contentView = s.views.at(command["content"].get<int>());
    }
    s.windows[w->id] = w;
  } else if (cmd == "attach") {
    s.views.at(command.at("view").get<int>())->window = s.windows.at(command.at("window").get<int>());
  } else if (cmd == "address") {
    s.addresses[command.at("address").get<std::uint64_t>()] = s.views.at(command.at("view").get<int>());
  } else if (cmd == "glassClass") {
    s.glassClass = command.value("exists", false)
                       ? std::make_shared<SimClass>(SimClass{command.value("cornerRadius", true)})
                       : nullptr;
  } else if (cmd == "tree") {
    return s.tree(*s.views.at(command.at("id").get<int>()));
  } else if (cmd == "calls") {
    return std::exchange(s.calls, nlohmann::json::array());
  } else if (cmd == "draw") {
    // Draws the view's mask image into a rectangle of its own size.
    auto v = s.views.at(command.at("view").get<int>());
    if (!v->mask) return nullptr;
    s.drawing = nlohmann::json::array();
    bool drawn = v->mask->handler({0, 0, v->mask->width, v->mask->height});
    return {{"result", drawn}, {"ops", s.drawing}};
  } else {
    return {{"error", "unknown command " + cmd}};
  }
  return nullptr;
}

Object SimViews::viewAt(std::uint64_t address) {
  log({"viewAt", address});
  auto found = state_->addresses.find(address);
  return found == state_->addresses.end() ? nullptr : found->second.lock();
}

Object SimViews::window(const Object& view) {
  log({"window", as<SimView>(view)->id});
  return as<SimView>(view)->window;
}

Object SimViews::contentView(const Object& window) {
  log({"contentView", as<SimWindow>(window)->id});
  return as<SimWindow>(window)->contentView;
}

std::vector<Object> SimViews::subviews(const Object& view) {
  auto v = as<SimView>(view);
  log({"subviews", v->id});
  return {v->subviews.begin(), v->subviews.end()};
}

std::optional<std::string> SimViews::identifier(const Object& view) { return as<SimView>(view)->identifier; }

bool SimViews::isFlipped(const Object& view) { return as<SimView>(view)->flipped; }

Rect SimViews::bounds(const Object& view) { return as<SimView>(view)->bounds; }

Object SimViews::classNamed(std::string_view name) {
  log({"classNamed", name});
  return name == "NSGlassEffectView" ? state_->glassClass : nullptr;
}

Object SimViews::makeView(const Object& viewClass, const Rect& frame) {
  auto v = std::make_shared<SimView>();
  v->id = state_->nextId++;
  v->kind = Kind::glass;
  v->frame = frame;
  v->cornerRadiusProperty = as<SimClass>(viewClass)->cornerRadius;
  state_->views[v->id] = v;
  log({"makeView", "glass", rectJson(frame)});
  return v;
}

Object SimViews::makeVisualEffectView(const Rect& frame) {
  auto v = std::make_shared<SimView>();
  v->id = state_->nextId++;
  v->kind = Kind::visualEffect;
  v->frame = frame;
  state_->views[v->id] = v;
  log({"makeView", "visualEffect", rectJson(frame)});
  return v;
}

void SimViews::setMaterial(const Object& view, int material) {
  as<SimView>(view)->material = material;
  log({"setMaterial", material});
}

void SimViews::setBlendingMode(const Object& view, int mode) {
  as<SimView>(view)->blendingMode = mode;
  log({"setBlendingMode", mode});
}

void SimViews::setState(const Object& view, int state) {
  as<SimView>(view)->state = state;
  log({"setState", state});
}

void SimViews::setIdentifier(const Object& view, std::string_view identifier) {
  as<SimView>(view)->identifier = std::string(identifier);
  log({"setIdentifier", identifier});
}

void SimViews::addSubview(const Object& view, const Object& subview, int place, const Object& relativeTo) {
  auto parent = as<SimView>(view);
  auto child = as<SimView>(subview);
  log({"addSubview", parent->id, child->id, place, relativeTo ? nlohmann::json(as<SimView>(relativeTo)->id) : nullptr});
  child->superview = parent;
  // Below everything, or above everything, when placed relative to no view.
  if (place < 0) {
    parent->subviews.insert(parent->subviews.begin(), child);
  } else {
    parent->subviews.push_back(child);
  }
}

void SimViews::setFrame(const Object& view, const Rect& frame) {
  as<SimView>(view)->frame = frame;
  log({"setFrame", as<SimView>(view)->id, rectJson(frame)});
}

void SimViews::removeFromSuperview(const Object& view) {
  auto v = as<SimView>(view);
  log({"removeFromSuperview", v->id});
  if (auto parent = v->superview.lock()) std::erase(parent->subviews, v);
  v->superview.reset();
}

bool SimViews::respondsToSelector(const Object& view, std::string_view selector) {
  return selector == "setCornerRadius:" && as<SimView>(view)->cornerRadiusProperty;
}

void SimViews::setNumberForKey(const Object& view, double value, std::string_view key) {
  log({"setValueForKey", value, key});
  if (key == "cornerRadius") as<SimView>(view)->cornerRadius = value;
}

bool SimViews::isVisualEffectView(const Object& view) { return as<SimView>(view)->kind == Kind::visualEffect; }

Object SimViews::makeImage(double width, double height, bool flipped, DrawingHandler handler) {
  log({"makeImage", width, height, flipped});
  return std::make_shared<SimImage>(SimImage{width, height, flipped, std::move(handler), {}, std::nullopt});
}

void SimViews::setCapInsets(const Object& image, const EdgeInsets& insets) { as<SimImage>(image)->insets = insets; }

void SimViews::setResizingMode(const Object& image, int mode) { as<SimImage>(image)->resizingMode = mode; }

void SimViews::setMaskImage(const Object& view, const Object& image) {
  as<SimView>(view)->mask = as<SimImage>(image);
  log({"setMaskImage", as<SimView>(view)->id});
}

void SimViews::setFillBlack() { state_->drawing.push_back({"setFill", "black"}); }

void SimViews::fillRoundedRect(const Rect& rect, double xRadius, double yRadius) {
  state_->drawing.push_back({"fill", rectJson(rect), xRadius, yRadius});
}

}  // namespace zem::glass::sim
