/* A plain X window for the glass tests: x_window WIDTH HEIGHT creates and
   maps a window of that size on $DISPLAY, prints its ID in decimal, and
   keeps it until standard input closes. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: x_window WIDTH HEIGHT\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "x_window: no display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, (uint16_t)atoi(argv[1]),
                    (uint16_t)atoi(argv[2]), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, NULL);
  xcb_map_window(c, window);
  /* A round trip: the window exists once its ID is printed. */
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
  printf("%u\n", window);
  fflush(stdout);
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  xcb_disconnect(c);
  return 0;
}
