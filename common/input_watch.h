// The standard-input watcher: a program's host ends it, in order, by
// closing its standard input.
#pragma once

#include <functional>
#include <string_view>

namespace zem {

// Reads `fd` on a thread of its own, blocked in reads. `onBytes` gets the
// bytes of each read as they come; `onEnd` runs once, at end of file or
// when the descriptor fails for good. Both run on the watcher's thread, one
// call at a time, never after `onEnd`. The thread is not joined: a program
// ends from `onEnd` or later, with the thread still blocked or gone.
void watchInput(int fd, std::function<void(std::string_view bytes)> onBytes, std::function<void()> onEnd);

}  // namespace zem
