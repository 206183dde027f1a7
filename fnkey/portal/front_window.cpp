#include "portal/front_window.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <map>
#include <utility>

#include "common/atspi/accessibility_bus.h"
#include "portal/application_id.h"

namespace zem::fnkey::portal {

namespace {

// Every call here is a round trip to an application, about 0.1 ms; a
// walk over every application's windows takes several per application.
// The window last seen active (told by the applications' window events,
// or found by a walk) is asked first: two calls when it still is.

struct Reference {
  AtspiAccessible* object;
  explicit Reference(AtspiAccessible* accessible = nullptr) : object(accessible) {}
  ~Reference() { reset(); }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;
  void reset(AtspiAccessible* accessible = nullptr) {
    if (object) g_object_unref(object);
    object = accessible;
  }
  AtspiAccessible* release() { return std::exchange(object, nullptr); }
};

bool failed(GError* error) {
  if (!error) return false;
  g_error_free(error);
  return true;
}

int childCount(AtspiAccessible* accessible) {
  GError* error = nullptr;
  int count = atspi_accessible_get_child_count(accessible, &error);
  return failed(error) ? 0 : count;
}

AtspiAccessible* childAt(AtspiAccessible* accessible, int index) {
  GError* error = nullptr;
  AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, index, &error);
  if (failed(error) && child) {
    g_object_unref(child);
    return nullptr;
  }
  return child;
}

// Top-level windows of every kind a user can be in.
bool isWindow(AtspiAccessible* accessible) {
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(accessible, &error);
  if (failed(error)) return false;
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
         role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER;
}

bool isActive(AtspiAccessible* accessible) {
  AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
  if (!states) return false;
  bool active = atspi_state_set_contains(states, ATSPI_STATE_ACTIVE);
  g_object_unref(states);
  return active;
}

std::optional<std::string> nameOf(AtspiAccessible* accessible) {
  GError* error = nullptr;
  gchar* name = atspi_accessible_get_name(accessible, &error);
  std::optional<std::string> text;
  if (!failed(error) && name) text = name;
  g_free(name);
  return text;
}

// The bus name of the application an accessible belongs to; known
// without asking.
std::string busNameOf(AtspiAccessible* accessible) {
  AtspiApplication* application = ATSPI_OBJECT(accessible)->app;
  return application && application->bus_name ? application->bus_name : "";
}

// The first top-level window in the active state, over every application.
AtspiAccessible* walk() {
  Reference desktop(atspi_get_desktop(0));
  if (!desktop.object) return nullptr;
  int applications = std::min(childCount(desktop.object), FrontWindowReader::kMaxApplications);
  for (int a = 0; a < applications; ++a) {
    Reference application(childAt(desktop.object, a));
    if (!application.object) continue;
    int windows = std::min(childCount(application.object), FrontWindowReader::kMaxWindows);
    for (int w = 0; w < windows; ++w) {
      Reference window(childAt(application.object, w));
      if (window.object && isWindow(window.object) && isActive(window.object)) return window.release();
    }
  }
  return nullptr;
}

}  // namespace

struct FrontWindowReader::State {
  bool initialized = false;
  AtspiEventListener* listener = nullptr;
  Reference candidate;  // the window last seen active
  // Applications described, by bus name (never reused while the bus
  // runs): their process and name. Forgotten past kKnownApplications.
  struct Known {
    std::int32_t processIdentifier = 0;
    std::optional<std::string> application;
  };
  std::map<std::string, Known> known;
  static constexpr std::size_t kKnownApplications = 64;

  static void windowEvent(AtspiEvent* event, void* data) {
    auto& state = *static_cast<State*>(data);
    if (event->source && g_str_equal(event->type, "window:activate")) {
      state.candidate.reset(ATSPI_ACCESSIBLE(g_object_ref(event->source)));
    } else if (event->source && event->source == state.candidate.object) {
      state.candidate.reset();
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  // The applications tell listeners when one of their windows becomes
  // active or stops being; registered once the bus is there.
  void listen() {
    if (listener) return;
    listener = atspi_event_listener_new(windowEvent, this, nullptr);
    for (const char* type : {"window:activate", "window:deactivate"}) {
      GError* error = nullptr;
      atspi_event_listener_register(listener, type, &error);
      failed(error);
    }
  }

  Known learn(AtspiAccessible* window) {
    Known application;
    GError* error = nullptr;
    guint process = atspi_accessible_get_process_id(window, &error);
    if (!failed(error)) application.processIdentifier = static_cast<std::int32_t>(process);
    application.application = applicationIdOfProcess(application.processIdentifier);
    AtspiApplication* owner = ATSPI_OBJECT(window)->app;
    if (!application.application && owner && owner->root) application.application = nameOf(owner->root);
    if (!application.application) {
      Reference root(atspi_accessible_get_application(window, &error));
      if (!failed(error) && root.object) application.application = nameOf(root.object);
    }
    return application;
  }

  FrontWindow describe(AtspiAccessible* window) {
    std::string bus = busNameOf(window);
    auto found = known.find(bus);
    if (bus.empty() || found == known.end()) {
      if (known.size() >= kKnownApplications) known.clear();
      found = known.insert_or_assign(bus, learn(window)).first;
    }
    return {found->second.processIdentifier, found->second.application, nameOf(window)};
  }
};

FrontWindowReader::FrontWindowReader() : state_(std::make_unique<State>()) {
  state_->initialized = zem::atspi::start(kCallTimeoutMs);
}

FrontWindowReader::~FrontWindowReader() {
  if (state_->listener) g_object_unref(state_->listener);
}

std::optional<FrontWindow> FrontWindowReader::read() {
  State& s = *state_;
  // Started once the session's bus is on, never asked anything without it.
  if (!s.initialized) s.initialized = zem::atspi::start(kCallTimeoutMs);
  if (!s.initialized || !zem::atspi::connected()) return std::nullopt;
  s.listen();
  if (!s.candidate.object || !isActive(s.candidate.object)) s.candidate.reset(walk());
  if (!s.candidate.object) return std::nullopt;
  return s.describe(s.candidate.object);
}

}  // namespace zem::fnkey::portal
