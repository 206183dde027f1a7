#include <atspi/atspi.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include "common/atspi/accessibility_bus.h"
#include "x11/accessibility.h"

namespace zem::clicks::x11 {

namespace {

// Trees are shallow; the bounds stop one that loops or never ends.
constexpr int kMaxDepth = 64;
constexpr int kMaxChildren = 4096;
// Text read for a value: far past what a label keeps.
constexpr int kValueCharacters = 4096;
// Dispatches at most this many messages at a time: the loop's other work
// goes on while an application floods the bus.
constexpr int kMaxDispatches = 10000;

Element wrap(AtspiAccessible* accessible) {
  if (!accessible) return nullptr;
  // Takes over the reference the call returned.
  return Element(accessible, [](const void* object) { g_object_unref(const_cast<void*>(object)); });
}

AtspiAccessible* raw(const Element& element) { return ATSPI_ACCESSIBLE(const_cast<void*>(element.get())); }

template <typename T>
std::optional<T> checked(T value, GError* error) {
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  return value;
}

std::optional<AtspiRole> roleOf(AtspiAccessible* accessible) {
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(accessible, &error);
  return checked(role, error);
}

// Elements that took the focus, the newest last. A menu attached to a
// widget (a context menu, a menu button's) lies in no top-level's tree:
// taking the focus as it pops up is how its application tells of it. Kept
// as they come, without asking their applications anything: a question
// here would hold up the click that moved the focus.
constexpr std::size_t kFocused = 8;
std::deque<Element> focused;

void focusChanged(AtspiEvent* event, void*) {
  if (event->source && event->detail1 == 1) {
    std::erase_if(focused, [&](const Element& element) { return raw(element) == event->source; });
    focused.push_back(wrap(ATSPI_ACCESSIBLE(g_object_ref(event->source))));
    if (focused.size() > kFocused) focused.pop_front();
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// Applications send focus changes only once someone listens for them: from
// the connection on, before the menus to be clicked pop up.
void listenForMenus() {
  static AtspiEventListener* listener = nullptr;
  if (listener) return;
  listener = atspi_event_listener_new(focusChanged, nullptr, nullptr);
  GError* error = nullptr;
  atspi_event_listener_register(listener, "object:state-changed:focused", &error);
  if (error) g_error_free(error);
}

bool connected() { return zem::atspi::connected(); }

std::optional<std::string> text(gchar* value, GError* error) {
  if (error) {
    g_error_free(error);
    g_free(value);
    return std::nullopt;
  }
  if (!value) return std::nullopt;
  std::string copy(value);
  g_free(value);
  return copy;
}

// AT-SPI's roles as the click monitor tells them apart.
Role roleIn(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
      return Role::passwordText;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
      return Role::staticText;
    case ATSPI_ROLE_LINK:
      return Role::link;
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return Role::menuItem;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return Role::button;
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
      return Role::textField;
    case ATSPI_ROLE_SPIN_BUTTON:
      return Role::incrementor;
    case ATSPI_ROLE_CHECK_BOX:
      return Role::checkBox;
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_PAGE_TAB:
      return Role::radioButton;
    case ATSPI_ROLE_COMBO_BOX:
      return Role::comboBox;
    case ATSPI_ROLE_SLIDER:
      return Role::slider;
    case ATSPI_ROLE_SCROLL_BAR:
      return Role::scrollBar;
    case ATSPI_ROLE_PROGRESS_BAR:
      return Role::progressIndicator;
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
      return Role::image;
    case ATSPI_ROLE_HEADING:
      return Role::heading;
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return Role::list;
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE:
    case ATSPI_ROLE_TREE:
      return Role::outline;
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_LIST_ITEM:
      return Role::cell;
    case ATSPI_ROLE_MENU:
      return Role::menu;
    case ATSPI_ROLE_MENU_BAR:
      return Role::menuBar;
    case ATSPI_ROLE_TOOL_BAR:
      return Role::toolbar;
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return Role::tabGroup;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
      return Role::window;
    case ATSPI_ROLE_APPLICATION:
      return Role::application;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
      return Role::webArea;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_GROUPING:
      return Role::group;
    default:
      return Role::unknown;
  }
}

bool isWindow(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
         role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER;
}

Element parentOf(AtspiAccessible* accessible) {
  GError* error = nullptr;
  AtspiAccessible* parent = atspi_accessible_get_parent(accessible, &error);
  if (error) {
    g_error_free(error);
    if (parent) g_object_unref(parent);
    return nullptr;
  }
  return wrap(parent);
}

std::optional<std::string> placeholder(AtspiAccessible* accessible) {
  GError* error = nullptr;
  GHashTable* attributes = atspi_accessible_get_attributes(accessible, &error);
  if (error) g_error_free(error);
  if (!attributes) return std::nullopt;
  std::optional<std::string> found;
  if (auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, "placeholder-text"))) found = value;
  g_hash_table_unref(attributes);
  return found;
}

std::optional<std::string> textContents(AtspiAccessible* accessible) {
  AtspiText* textInterface = atspi_accessible_get_text_iface(accessible);
  if (!textInterface) return std::nullopt;
  GError* error = nullptr;
  gint count = atspi_text_get_character_count(textInterface, &error);
  std::optional<std::string> contents;
  if (!error)
    contents = text(atspi_text_get_text(textInterface, 0, std::min(count, kValueCharacters), &error), error);
  else
    g_error_free(error);
  g_object_unref(textInterface);
  return contents;
}

// The desktop, held for the life of the process: libatspi keeps what it
// learnt of the applications (their trees above all, costly to fetch again)
// only while their objects are referenced.
const Element& desktopElement() {
  static Element desktop;
  if (!desktop && connected()) desktop = wrap(atspi_get_desktop(0));
  return desktop;
}

// The application of process `pid` among the desktop's children. The last
// one found is kept: clicks mostly go to the same application, and asking
// every application for its process costs a call each.
Element application(std::int32_t pid) {
  static std::int32_t lastPid = 0;
  static Element last;
  if (!connected()) return nullptr;
  GError* error = nullptr;
  if (last && lastPid == pid) {
    guint owner = atspi_accessible_get_process_id(raw(last), &error);
    if (!error && static_cast<std::int32_t>(owner) == pid) return last;
    g_clear_error(&error);
    last = nullptr;
  }
  const Element& desktop = desktopElement();
  if (!desktop) return nullptr;
  gint count = atspi_accessible_get_child_count(raw(desktop), &error);
  if (error) {
    g_error_free(error);
    return nullptr;
  }
  for (gint i = 0; i < std::min(count, kMaxChildren); ++i) {
    Element app = wrap(atspi_accessible_get_child_at_index(raw(desktop), i, &error));
    if (error) {
      g_clear_error(&error);
      continue;
    }
    if (!app) continue;
    guint owner = atspi_accessible_get_process_id(raw(app), &error);
    if (error) {
      g_clear_error(&error);
      continue;
    }
    if (static_cast<std::int32_t>(owner) == pid) {
      lastPid = pid;
      last = app;
      return app;
    }
  }
  return nullptr;
}

std::optional<Rect> extentsOf(AtspiAccessible* accessible) {
  AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
  if (!component) return std::nullopt;
  GError* error = nullptr;
  AtspiRect* extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
  g_object_unref(component);
  if (error) g_error_free(error);
  if (!extents) return std::nullopt;
  Rect rect{double(extents->x), double(extents->y), double(extents->width), double(extents->height)};
  g_free(extents);
  return rect;
}

// How far a top-level's extents are from the X window's: 0 when it shows
// exactly that window.
double distance(const Rect& extents, const std::vector<Rect>& frames) {
  double best = std::numeric_limits<double>::infinity();
  for (const Rect& f : frames)
    best = std::min(best, std::abs(extents.x - f.x) + std::abs(extents.y - f.y) + std::abs(extents.width - f.width) +
                              std::abs(extents.height - f.height));
  return best;
}

std::optional<std::string> nameOf(AtspiAccessible* accessible) {
  GError* error = nullptr;
  return text(atspi_accessible_get_name(accessible, &error), error);
}

Element childAt(AtspiAccessible* accessible, int x, int y) {
  AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
  if (!component) return nullptr;
  GError* error = nullptr;
  AtspiAccessible* child = atspi_component_get_accessible_at_point(component, x, y, ATSPI_COORD_TYPE_SCREEN, &error);
  g_object_unref(component);
  if (error) {
    g_error_free(error);
    if (child) g_object_unref(child);
    return nullptr;
  }
  return wrap(child);
}

}  // namespace

bool accessibilityEnabled() {
  if (!zem::atspi::start(kCallTimeoutMs)) return false;
  listenForMenus();
  return true;
}

void dispatchPending() {
  if (!connected()) return;
  // libatspi hooked its connections into GLib's default context; nothing
  // else in this process uses it.
  for (int i = 0; i < kMaxDispatches && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

Element elementAt(std::int32_t pid, int x, int y, const WindowHint& hint) {
  if (pid <= 0 || !connected()) return nullptr;
  // What the bus said since the last click first: applications and objects
  // gone, others come.
  dispatchPending();
  Element app = application(pid);
  if (!app) return nullptr;
  GError* error = nullptr;
  gint count = atspi_accessible_get_child_count(raw(app), &error);
  if (error) {
    g_error_free(error);
    return nullptr;
  }
  // An application lists its top-level accessibles in its own order, not
  // the screen's: the one to start from is the one showing the X window on
  // top at the point, a dialog rather than the window under it, a menu
  // rather than what it lies over. Ties go to the one named with the
  // window's title, then to the newer one.
  struct Candidate {
    Element window;
    double away;
  };
  std::vector<Candidate> candidates;
  for (gint i = 0; i < std::min(count, kMaxChildren); ++i) {
    Element window = wrap(atspi_accessible_get_child_at_index(raw(app), i, &error));
    if (error) {
      g_clear_error(&error);
      continue;
    }
    std::optional<Rect> extents = window ? extentsOf(raw(window)) : std::nullopt;
    if (extents && contains(*extents, Point{double(x), double(y)}))
      candidates.push_back({window, distance(*extents, hint.frames)});
  }
  double closest = std::numeric_limits<double>::infinity();
  for (const Candidate& candidate : candidates) closest = std::min(closest, candidate.away);
  // None shows the X window on top: it may be a menu in no top-level's
  // tree, among what took the focus, as the newest.
  if (closest != 0) {
    for (const Element& element : focused) {
      if (ATSPI_OBJECT(raw(element))->app != ATSPI_OBJECT(raw(app))->app) continue;
      std::optional<Rect> extents = extentsOf(raw(element));
      if (extents && contains(*extents, Point{double(x), double(y)}))
        candidates.push_back({element, distance(*extents, hint.frames)});
    }
    for (const Candidate& candidate : candidates) closest = std::min(closest, candidate.away);
  }
  std::vector<Element> fitting;
  for (const Candidate& candidate : candidates)
    if (candidate.away == closest) fitting.push_back(candidate.window);
  Element current = fitting.empty() ? nullptr : fitting.back();
  if (fitting.size() > 1) {
    if (std::optional<std::string> title = hint.title ? hint.title() : std::nullopt) {
      for (auto it = fitting.rbegin(); it != fitting.rend(); ++it)
        if (nameOf(raw(*it)) == title) {
          current = *it;
          break;
        }
    }
  }
  for (int depth = 0; current && depth < kMaxDepth; ++depth) {
    Element child = childAt(raw(current), x, y);
    if (!child || child.get() == current.get()) break;
    current = child;
  }
  return current;
}

std::optional<std::int32_t> processOf(const Element& element) {
  GError* error = nullptr;
  guint pid = atspi_accessible_get_process_id(raw(element), &error);
  return checked(static_cast<std::int32_t>(pid), error);
}

std::optional<Role> roleOf(const Element& element) {
  auto role = roleOf(raw(element));
  if (!role) return std::nullopt;
  return roleIn(*role);
}

std::optional<std::string> textOf(const Element& element, Text which) {
  AtspiAccessible* accessible = raw(element);
  GError* error = nullptr;
  switch (which) {
    case Text::roleName:
      return text(atspi_accessible_get_localized_role_name(accessible, &error), error);
    case Text::name:
      return nameOf(accessible);
    case Text::description:
      return text(atspi_accessible_get_description(accessible, &error), error);
    case Text::placeholder:
      return placeholder(accessible);
    case Text::help:
      return std::nullopt;
    case Text::value: {
      // A password field's text is never read, whoever asks.
      auto role = roleOf(accessible);
      if (!role || *role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
      return textContents(accessible);
    }
  }
  return std::nullopt;
}

Element parentOf(const Element& element) { return parentOf(raw(element)); }

Element windowOf(const Element& element, bool& topLevel) {
  topLevel = false;
  Element current = element, below;
  for (int depth = 0; current && depth < kMaxDepth; ++depth) {
    auto role = roleOf(raw(current));
    if (!role) return nullptr;
    if (isWindow(*role)) return current;
    if (*role == ATSPI_ROLE_APPLICATION) {
      // The application's own child: a top-level widget of another role.
      topLevel = below != nullptr;
      return below;
    }
    below = current;
    current = parentOf(raw(current));
  }
  return nullptr;
}

std::optional<std::string> applicationName(std::int32_t pid) {
  Element app = application(pid);
  if (!app) return std::nullopt;
  auto name = nameOf(raw(app));
  if (name && name->empty()) return std::nullopt;
  return name;
}

}  // namespace zem::clicks::x11
