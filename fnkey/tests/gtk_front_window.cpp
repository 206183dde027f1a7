// A GTK window for zem-fnkey's tests of the front window on the
// accessibility bus: it takes the input focus on its X display (there is
// no window manager to give it), so that GTK reports it active there.
//
//   gtk_front_window NAME TITLE
//
// NAME is the program's name, which is its application's name on the
// accessibility bus. Prints "active" each time the window becomes active
// and "inactive" each time it stops being. Commands on standard input,
// each answered "ok":
//   title T   the window's title becomes T
//   focus     the window takes the focus ("active" follows)
// It ends at the end of its input.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

GtkWidget* window;

void say(const std::string& line) {
  std::string whole = line + "\n";
  if (::write(STDOUT_FILENO, whole.data(), whole.size()) < 0) std::_Exit(1);
}

gboolean command(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string text = line ? std::string(line, length) : "";
  g_free(line);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.starts_with("title ")) {
    gtk_window_set_title(GTK_WINDOW(window), text.substr(6).c_str());
  } else if (text == "focus") {
    gtk_window_present(GTK_WINDOW(window));
  } else {
    return G_SOURCE_CONTINUE;
  }
  say("ok");
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_set_prgname(argv[1]);
  gtk_init(&argc, &argv);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[2]);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new("zem-fnkey test window"));
  g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) {
                     say(gtk_window_is_active(GTK_WINDOW(object)) ? "active" : "inactive");
                   }),
                   nullptr);
  // Without a window manager GDK sets the input focus itself.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_window_present(GTK_WINDOW(widget));
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), command, nullptr);
  gtk_main();
  return 0;
}
