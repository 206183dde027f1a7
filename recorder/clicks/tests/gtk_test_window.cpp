// A GTK 3 window for the click tests: a titled frame holding a labelled
// button, an unlabelled button inside a titled group, a password entry with
// text in it, a label and a link. Prints "window <id>", then
// "widget <name> <x> <y> <width> <height>" in root coordinates for each,
// then "ready", and runs until killed.
//
//   gtk_test_window [extra-buttons [dialog] [menu] [context] [right]]
//
// The frame lies at (100, 100), or at (680, 100) with "right". "dialog" adds a dialog of the same application over the
// frame, its "confirm" button lying over the frame's "signin"; "menu" pops up a menu (an override-redirect window) over
// the frame with the items "open" and "save"; "context" pops up a context menu attached to the frame's "signin" button,
// its first item "archive" lying over that button (GTK lists such a menu among no top-level's descendants).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, GtkWidget*>> widgets;
GtkWidget* window;
GtkWidget* menu;
GtkWidget* context;

void say(const std::string& line) {
  std::string whole = line + "\n";
  if (::write(STDOUT_FILENO, whole.data(), whole.size()) < 0) std::_Exit(1);
}

gboolean report(gpointer) {
  char id[64];
  std::snprintf(id, sizeof id, "window 0x%lx",
                static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(window))));
  say(id);
  for (auto& [name, widget] : widgets) {
    // Each in its own top-level: the frame, the dialog or the menu.
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int originX = 0, originY = 0, x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &originX, &originY);
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    say("widget " + name + " " + std::to_string(originX + x) + " " + std::to_string(originY + y) + " " +
        std::to_string(allocation.width) + " " + std::to_string(allocation.height));
  }
  say("ready");
  return G_SOURCE_REMOVE;
}

gboolean popUp(gpointer) {
  GdkRectangle at{300, 250, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(window), &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  return G_SOURCE_REMOVE;
}

gboolean popUpContext(gpointer) {
  GdkRectangle at{30, 25, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(context), gtk_widget_get_window(window), &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  g_timeout_add(200, report, nullptr);
  return G_SOURCE_REMOVE;
}

// Once the frame is on the screen where it stays (a window manager maps it in its own time).
gboolean framed(GtkWidget*, GdkEvent*, gpointer) {
  g_timeout_add(200, popUpContext, nullptr);
  return FALSE;
}

void place(GtkFixed* fixed, const std::string& name, GtkWidget* widget, int x, int y, int width, int height) {
  gtk_widget_set_size_request(widget, width, height);
  gtk_fixed_put(fixed, widget, x, y);
  widgets.emplace_back(name, widget);
}

}  // namespace

int main(int argc, char** argv) {
  int extra = argc > 1 ? std::atoi(argv[1]) : 0;
  bool withDialog = false, withMenu = false, withContext = false, right = false;
  for (int i = 2; i < argc; ++i) {
    withDialog = withDialog || std::string(argv[i]) == "dialog";
    withMenu = withMenu || std::string(argv[i]) == "menu";
    withContext = withContext || std::string(argv[i]) == "context";
    right = right || std::string(argv[i]) == "right";
  }
  g_set_prgname("zembra-test-window");
  gtk_init(&argc, &argv);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Zembra Test Frame");
  gtk_window_move(GTK_WINDOW(window), right ? 680 : 100, 100);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 500);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);

  place(GTK_FIXED(fixed), "signin", gtk_button_new_with_label("Sign in"), 20, 20, 120, 40);
  GtkWidget* group = gtk_frame_new("Account");
  GtkWidget* bare = gtk_button_new();
  gtk_container_add(GTK_CONTAINER(group), bare);
  place(GTK_FIXED(fixed), "group", group, 200, 20, 100, 80);
  widgets.emplace_back("bare", bare);
  GtkWidget* password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  gtk_entry_set_text(GTK_ENTRY(password), "hunter2");
  place(GTK_FIXED(fixed), "password", password, 20, 120, 200, 30);
  place(GTK_FIXED(fixed), "label", gtk_label_new("Welcome back"), 20, 180, 150, 30);
  place(GTK_FIXED(fixed), "link", gtk_link_button_new_with_label("https://example.org/docs", "Docs"), 20, 230, 100, 30);
  // Many more widgets, for trees of a realistic size.
  for (int i = 0; i < extra; ++i) {
    GtkWidget* button = gtk_button_new_with_label(("Item " + std::to_string(i)).c_str());
    gtk_widget_set_size_request(button, 20, 10);
    gtk_fixed_put(GTK_FIXED(fixed), button, 320 + (i % 12) * 22, 120 + (i / 12) * 12);
  }

  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);

  if (withDialog) {
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), "Zembra Test Dialog");
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window));
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(dialog), 0);
    gtk_container_set_border_width(GTK_CONTAINER(area), 0);
    GtkWidget* content = gtk_fixed_new();
    gtk_box_pack_start(GTK_BOX(area), content, TRUE, TRUE, 0);
    place(GTK_FIXED(content), "confirm", gtk_button_new_with_label("Confirm"), 0, 0, 120, 40);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 200, 120);
    // Its button where the frame's "signin" is.
    gtk_window_move(GTK_WINDOW(dialog), 120, 120);
    gtk_widget_show_all(dialog);
  }
  if (withMenu) {
    menu = gtk_menu_new();
    for (const char* name : {"open", "save"}) {
      GtkWidget* item = gtk_menu_item_new_with_label(name[0] == 'o' ? "Open" : "Save");
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      widgets.emplace_back(name, item);
    }
    gtk_widget_show_all(menu);
    g_timeout_add(300, popUp, nullptr);
  }
  if (withContext) {
    context = gtk_menu_new();
    for (auto [name, label] : {std::pair{"archive", "Archive thread"}, std::pair{"unread", "Mark unread"}}) {
      GtkWidget* item = gtk_menu_item_new_with_label(label);
      gtk_menu_shell_append(GTK_MENU_SHELL(context), item);
      widgets.emplace_back(name, item);
    }
    gtk_menu_attach_to_widget(GTK_MENU(context), widgets.front().second, nullptr);
    gtk_widget_show_all(context);
    // Its MapNotify is still to come: the main loop has not run yet.
    g_signal_connect(window, "map-event", G_CALLBACK(framed), nullptr);
  } else {
    // Drawn and registered on the accessibility bus by then.
    g_timeout_add(500, report, nullptr);
  }
  gtk_main();
}
