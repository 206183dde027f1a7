#include "portal/front_window.h"

#include <atspi/atspi.h>

#include "portal/application_id.h"

namespace zem::fnkey::portal {

namespace {

struct Reference {
  AtspiAccessible* object;
  explicit Reference(AtspiAccessible* accessible) : object(accessible) {}
  ~Reference() {
    if (object) g_object_unref(object);
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;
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

}  // namespace

FrontWindowReader::FrontWindowReader() {
  // atspi_init answers 1 when it had been initialized before.
  connected_ = atspi_init() >= 0;
  atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
}

std::optional<FrontWindow> FrontWindowReader::read() {
  // libatspi ends the process (g_error) when a call finds no bus: it is
  // asked first, and connects again if the bus came back.
  if (!connected_ || !atspi_get_a11y_bus()) return std::nullopt;
  Reference desktop(atspi_get_desktop(0));
  if (!desktop.object) return std::nullopt;
  int applications = std::min(childCount(desktop.object), kMaxApplications);
  for (int a = 0; a < applications; ++a) {
    Reference application(childAt(desktop.object, a));
    if (!application.object) continue;
    int windows = std::min(childCount(application.object), kMaxWindows);
    for (int w = 0; w < windows; ++w) {
      Reference window(childAt(application.object, w));
      if (!window.object || !isWindow(window.object) || !isActive(window.object)) continue;
      FrontWindow front;
      GError* error = nullptr;
      guint process = atspi_accessible_get_process_id(application.object, &error);
      if (!failed(error)) front.processIdentifier = static_cast<std::int32_t>(process);
      front.application = applicationIdOfProcess(front.processIdentifier);
      if (!front.application) front.application = nameOf(application.object);
      front.title = nameOf(window.object);
      return front;
    }
  }
  return std::nullopt;
}

}  // namespace zem::fnkey::portal
