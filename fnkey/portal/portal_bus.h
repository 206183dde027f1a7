// The desktop portal as the backend speaks to it: a connection of its own
// to the session bus, calls answered later through a request object's
// Response signal, the portal's signals, and sessions that either side
// may close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform_choice.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace zem::fnkey::portal {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";
inline constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

// A Response's code: the request succeeded, or not (1 when the user
// cancelled it, 2 when it ended otherwise; a failed call counts as that).
inline constexpr std::uint32_t kResponseSuccess = 0;
inline constexpr std::uint32_t kResponseOther = 2;

// A string as the portal's parameters and options take it: floating, for
// the call or builder it goes into to take over.
GVariant* text(const std::string& value);

class PortalBus {
 public:
  // The session bus that DBUS_SESSION_BUS_ADDRESS names, else the socket
  // $XDG_RUNTIME_DIR/bus; nothing when neither can be reached. Never
  // starts a bus.
  static std::unique_ptr<PortalBus> connect();
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  // Tells the portal which application this process belongs to, where the
  // portal keeps a registry of host applications. Must come before any
  // other call to the portal. False when the portal did not answer within
  // kProbeTimeoutMs (an answer that it has no registry is an answer).
  bool registerApplication(const std::string& applicationId);
  // Asks the portal (starting it where the bus can) what it offers: global
  // shortcuts, and only then a keyboard. Each question waits at most
  // kProbeTimeoutMs.
  PortalOffer offers();

  // A token for a request or a session, unique on this connection, and
  // the paths the portal gives them.
  std::string nextToken();
  std::string requestPath(const std::string& token) const;
  std::string sessionPath(const std::string& token) const;

  using Response = std::function<void(std::uint32_t code, GVariant* results)>;
  // Calls a method that answers through a request object whose handle
  // token is `token` (already among the options in `parameters`, which
  // this takes over); `done` gets the request's Response, once.
  void request(const char* interface, const char* method, GVariant* parameters, const std::string& token,
               Response done);
  // Calls a method with a plain reply; `done`, if any, gets whether it
  // succeeded. Takes over `parameters`.
  void call(const char* path, const char* interface, const char* method, GVariant* parameters,
            std::function<void(bool)> done);
  // `handler` gets the parameters of each signal `member` of `interface`
  // that the portal emits on `path`.
  void subscribe(const char* interface, const char* member, const std::string& path,
                 std::function<void(GVariant* parameters)> handler);
  // Asks `interface` for a session whose token is `sessionToken` (a fresh
  // one when empty), with `options` (a{sv} entries; taken over) beside the
  // request's and the session's tokens. `closed` gets the session's Closed
  // signal, subscribed before anything is asked; `done` gets the Response.
  // Answers the path the session will have.
  std::string createSession(const char* interface, std::string sessionToken,
                            std::vector<std::pair<const char*, GVariant*>> options, std::function<void()> closed,
                            Response done);
  // Closes the session at `path`; not waited for.
  void closeSession(const std::string& path);
  // Calls `gone` once when the portal's name has no owner any more.
  void watch(std::function<void()> gone);
  // Sends what is queued, waiting at most a moment: for the last calls
  // before the process ends.
  void flush();

  static constexpr int kProbeTimeoutMs = 10000;
  static constexpr int kCallTimeoutMs = 2000;

 private:
  explicit PortalBus(GDBusConnection* connection);
  GDBusConnection* connection_;
  std::string sender_;  // the unique name as the portal writes it in paths
  unsigned long tokens_ = 0;
  unsigned watch_ = 0;
};

}  // namespace zem::fnkey::portal
