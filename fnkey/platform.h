// The desktop as zem-fnkey's logic sees it: the push-to-talk trigger going
// down and up and the other keys pressed in any application, the
// application in front, the paste keystroke, and the program's main loop.
// main.cpp chooses the X11 platform (x11/) or the desktop portals'
// (portal/); tests use the simulated one (sim/).
//
// Threading: the platform is made, and every call but postToMain() is
// made, on the thread that runs the main loop (run()); everything it calls
// back runs there too. postToMain() may be called from any thread.
#pragma once

#include <functional>
#include <string>

namespace zem::fnkey {

// A key event, in the program's terms. The trigger is the push-to-talk key
// (or the desktop's shortcut for it); modifier keys alone are none of
// these. Keys held down repeat their events as the keyboard repeats them,
// apart from the trigger, whose repeats are the platform's to pass on or
// not.
enum class Key {
  triggerDown,
  triggerUp,
  escape,  // pressed
  other,   // any other key pressed
};

// The application in front and its focused window. Each field is empty
// when the platform cannot tell, or when no application is in front.
struct FrontApplication {
  std::string id;           // the application's identifier
  std::string windowTitle;  // whole, as the window gives it
};

struct KeyWatch {
  std::function<void(Key)> key;
  // The desktop withdrew what watching needs (the shortcut refused or
  // closed, the portal gone); at most once, after which no key comes.
  std::function<void()> lost;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Watches the keys of every application, for the life of the process.
  // False when this platform cannot: nothing is watched then.
  virtual bool watchKeys(KeyWatch watch) = 0;
  // The application in front now.
  virtual FrontApplication frontApplication() = 0;
  // Types the paste keystroke (Control+V) into the application in front,
  // whole or not at all.
  virtual void typePaste() = 0;

  // From any thread: runs `work` on the main loop, after what was posted
  // before it.
  virtual void postToMain(std::function<void()> work) = 0;
  // Runs the main loop; returns only once terminate() was called.
  virtual void run() = 0;
  // Ends the process with `status`, once what it sent to the desktop has
  // arrived.
  virtual void terminate(int status) = 0;
};

}  // namespace zem::fnkey
