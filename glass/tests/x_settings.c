/* The desktop's settings for the glass tests, on $DISPLAY's first screen:

     x_settings [resources=TEXT] [NAME=INTEGER ...]

   sets the root window's RESOURCE_MANAGER to TEXT (deletes it without
   one) and, given integer settings, runs as the XSETTINGS manager
   publishing them (after a string setting, as managers publish both).
   Prints "ready" once all is in place and keeps it until standard input
   closes; the manager is gone from the server once the program has ended. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <xcb/xcb.h>

static xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
  xcb_atom_t value = reply ? reply->atom : XCB_NONE;
  free(reply);
  return value;
}

/* Little-endian XSETTINGS bytes. */
static char blob[1 << 16];
static size_t used;

static void number(uint32_t value, int size) {
  for (int i = 0; i < size; ++i) blob[used++] = (char)((value >> (8 * i)) & 0xff);
}
static void text(const char* s, size_t length) {
  memcpy(blob + used, s, length);
  used += length;
  while (used % 4) blob[used++] = 0;
}
static void header(const char* name, size_t length, int type) {
  number((uint32_t)type, 1);
  number(0, 1);
  number((uint32_t)length, 2);
  text(name, length);
  number(1, 4); /* last-change serial */
}

int main(int argc, char** argv) {
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "x_settings: no display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const char* resources = NULL;
  uint32_t count = 0;
  number(0, 4); /* byte order (LSBFirst) and padding */
  number(7, 4); /* serial */
  size_t countAt = used;
  number(0, 4);
  header("Net/ThemeName", 13, 1);
  number(7, 4);
  text("Adwaita", 7);
  ++count;
  for (int i = 1; i < argc; ++i) {
    const char* equals = strchr(argv[i], '=');
    if (!equals) {
      fprintf(stderr, "x_settings: not NAME=VALUE: %s\n", argv[i]);
      return 2;
    }
    if (strncmp(argv[i], "resources=", 10) == 0) {
      resources = equals + 1;
      continue;
    }
    header(argv[i], (size_t)(equals - argv[i]), 0);
    number((uint32_t)strtol(equals + 1, NULL, 10), 4);
    ++count;
  }
  size_t end = used;
  used = countAt;
  number(count, 4);
  used = end;

  if (resources) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                        (uint32_t)strlen(resources), resources);
  } else {
    xcb_delete_property(c, screen->root, XCB_ATOM_RESOURCE_MANAGER);
  }
  xcb_window_t window = XCB_NONE;
  xcb_atom_t owner = atom(c, "_XSETTINGS_S0");
  if (count > 1) {
    window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, NULL);
    xcb_atom_t settings = atom(c, "_XSETTINGS_SETTINGS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, settings, settings, 8, (uint32_t)used, blob);
    xcb_set_selection_owner(c, window, owner, XCB_CURRENT_TIME);
  }
  /* A round trip: everything is in place once "ready" is printed. */
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
  printf("ready\n");
  fflush(stdout);
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  if (window != XCB_NONE) {
    xcb_set_selection_owner(c, XCB_NONE, owner, XCB_CURRENT_TIME);
    xcb_destroy_window(c, window);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
  }
  xcb_disconnect(c);
  return 0;
}
