/* The click module's interface: `zem-recorder clicks` on an X server and the
 * AT-SPI accessibility bus. The module (build/lib/zem_clicks.so) holds the
 * monitor and its X11 platform, with the X and accessibility libraries;
 * the recorder loads it for `clicks` alone, so that the other commands
 * start without those libraries (bench/clicks_module_cost.sh: with them,
 * the short commands took about 1.4 times as long and 3.3 MB more).
 *
 * A plain C interface, so that the module and the program loading it need
 * not come from one toolchain. */
#ifndef ZEM_CLICK_MODULE_H
#define ZEM_CLICK_MODULE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface this header describes; a module answering another number
 * is not used. */
#define ZEM_CLICK_MODULE_INTERFACE 3

int zemClicksInterface(void);

/* Receives one whole line (its line feed included), `length` bytes. */
typedef void (*ZemClicksLineWriter)(void* context, const char* line, size_t length);

/* Runs the click monitor on the display and the accessibility bus the
 * environment names: the ready line, then a line per click, each through
 * `write` (called on the calling thread) until the descriptor `input`
 * reaches its end, which ends the process with status 0. Returns only when
 * the monitor cannot run, with the status to exit with. */
int zemClicksRun(int input, ZemClicksLineWriter write, void* context);

#ifdef __cplusplus
}
#endif

#endif
