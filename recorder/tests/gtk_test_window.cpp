// A GTK 3 window for the click tests: a titled frame holding a labelled
// button, an unlabelled button inside a titled group, a password entry with
// text in it, a label and a link. Prints "window <id>", then
// "widget <name> <x> <y> <width> <height>" in root coordinates for each,
// then "ready", and runs until killed.
//
//   gtk_test_window [extra-buttons]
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

void say(const std::string& line) {
  std::string whole = line + "\n";
  if (::write(STDOUT_FILENO, whole.data(), whole.size()) < 0) std::_Exit(1);
}

gboolean report(gpointer) {
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  int originX = 0, originY = 0;
  gdk_window_get_origin(gdkWindow, &originX, &originY);
  char id[64];
  std::snprintf(id, sizeof id, "window 0x%lx", static_cast<unsigned long>(gdk_x11_window_get_xid(gdkWindow)));
  say(id);
  for (auto& [name, widget] : widgets) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    say("widget " + name + " " + std::to_string(originX + x) + " " + std::to_string(originY + y) + " " +
        std::to_string(allocation.width) + " " + std::to_string(allocation.height));
  }
  say("ready");
  return G_SOURCE_REMOVE;
}

void place(GtkFixed* fixed, const std::string& name, GtkWidget* widget, int x, int y, int width, int height) {
  gtk_widget_set_size_request(widget, width, height);
  gtk_fixed_put(fixed, widget, x, y);
  widgets.emplace_back(name, widget);
}

}  // namespace

int main(int argc, char** argv) {
  int extra = argc > 1 ? std::atoi(argv[1]) : 0;
  g_set_prgname("zembra-test-window");
  gtk_init(&argc, &argv);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Zembra Test Frame");
  gtk_window_move(GTK_WINDOW(window), 100, 100);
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
  // Drawn and registered on the accessibility bus by then.
  g_timeout_add(500, report, nullptr);
  gtk_main();
}
