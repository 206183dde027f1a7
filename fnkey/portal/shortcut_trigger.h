// The trigger zem-fnkey proposes for its shortcut. A desktop shortcut is a
// key, with or without modifiers: a modifier alone cannot be one. The
// desktop may take the proposal, ask the user, or leave the binding to its
// settings; the user can change it there at any time.
#pragma once

namespace zem::fnkey::portal {

// Pause: a single key of every full-size and tenkeyless keyboard that
// toggles no state (unlike Scroll Lock, which spreadsheets read, or
// Insert) and that common applications leave unbound; a bound shortcut
// takes the key away from every application.
inline constexpr const char* kDefaultTrigger = "Pause";

}  // namespace zem::fnkey::portal
