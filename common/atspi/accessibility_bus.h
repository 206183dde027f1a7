// The start of AT-SPI, for the programs that read the accessibility bus
// (the click monitor, zem-fnkey's front window on Wayland). libatspi tries
// its bus once, in atspi_init, and asked anything after that failed it ends
// the process (g_error): it is started only once the session says the bus
// is there and on, and asked nothing unless it connected.
#pragma once

namespace zem::atspi {

// Keeps GLib's logging, and that of the libraries on it, off standard
// error for the whole process: their warnings (no bus, an application gone)
// would land on the host's, and every failure they tell of is a value the
// caller does without.
void quietGLib();

// Whether the session's accessibility bus is there and on (org.a11y.Bus
// answers and its org.a11y.Status IsEnabled is true, what a screen reader
// turns on), asked anew at each call without starting anything; then
// libatspi connected to it, started the first time the session says so,
// with calls to applications timing out after `callTimeoutMs`. Quiets GLib
// first. On one thread only.
bool start(int callTimeoutMs);

// libatspi connected and its bus still there; asks nothing.
bool connected();

// The accessibility bus's socket while libatspi is connected to it, so that
// a main loop can wake when the bus sends something; else -1.
int busDescriptor();

}  // namespace zem::atspi
