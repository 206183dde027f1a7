#include "test_support/portal_desktop.h"

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "test_support/process.h"
#include "test_support/x_server.h"

namespace zem::test {

namespace {

using namespace std::chrono_literals;

constexpr const char* kBackendName = "org.freedesktop.impl.portal.desktop.zemtest";
constexpr const char* kDesktopName = "zemtest";
constexpr const char* kKwin = "/usr/bin/kwin_wayland";
constexpr const char* kKdePortal = "/usr/share/xdg-desktop-portal/portals/kde.portal";
constexpr const char* kKwinSocket = "wayland-zem-kde";

// xdg-desktop-portal-kde, in the libexec folder of the machine's
// architecture; empty when it is not installed.
std::filesystem::path kdeBackend() {
  std::error_code error;
  for (const auto& folder : std::filesystem::directory_iterator("/usr/lib", error)) {
    std::filesystem::path candidate = folder.path() / "libexec" / "xdg-desktop-portal-kde";
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
  return {};
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  if (!file) throw std::runtime_error("portal desktop: cannot write " + path.string());
}

}  // namespace

PortalDesktop::PortalDesktop(const std::string& backend, Options options) : backendProgram_(backend) {
  // Bus sockets live in here: a short path under /tmp.
  std::string pattern = "/tmp/zem-portal-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  for (const char* folder : {"runtime", "data", "services", "portals"})
    std::filesystem::create_directory(directory_ / folder);
  std::filesystem::permissions(directory_ / "runtime", std::filesystem::perms::owner_all);

  // Only the permission store may be started by the bus: the standard
  // service folders would also start the document portal, which mounts a
  // FUSE file system in the user's folders, and a portal of the user's.
  write(directory_ / "services" / "org.freedesktop.impl.portal.PermissionStore.service",
        "[D-BUS Service]\nName=org.freedesktop.impl.portal.PermissionStore\nExec=/usr/libexec/xdg-permission-store\n");
  write(directory_ / "portals" / "zemtest.portal",
        std::string("[portal]\nDBusName=") + kBackendName +
            "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;" +
            (options.remoteDesktop ? "org.freedesktop.impl.portal.RemoteDesktop;" : "") + "\nUseIn=" + kDesktopName +
            "\n");
  write(directory_ / "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
            (directory_ / "bus").string() + "</listen>\n  <servicedir>" + (directory_ / "services").string() +
            "</servicedir>\n  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
            "  </policy>\n</busconfig>\n");

  // What the bus passes on to the services it starts.
  Process::Options daemon;
  daemon.pipeStdin = false;
  daemon.env = {{"XDG_RUNTIME_DIR", (directory_ / "runtime").string()},
                {"XDG_DATA_HOME", (directory_ / "data").string()},
                {"DISPLAY", ""}};
  bus_ = std::make_unique<Process>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + (directory_ / "bus.conf").string(), "--nofork",
                               "--print-address"},
      daemon);
  std::optional<std::string> address = bus_->readLine(20s);
  if (!address || address->empty()) throw std::runtime_error("portal desktop: the session bus did not start");
  address_ = *address;

  if (options.accessibility) {
    // at-spi2-core 2.46's registry ends at once without an X display (a
    // Wayland session with XWayland names one in DISPLAY). The launcher
    // leads a process group of its own: it starts the accessibility bus and
    // the registry, which must end with it.
    x_ = std::make_unique<XServer>();
    Process::Options launcher;
    launcher.pipeStdin = false;
    launcher.captureOutput = false;
    launcher.env = {{"DBUS_SESSION_BUS_ADDRESS", address_},
                    {"XDG_RUNTIME_DIR", (directory_ / "runtime").string()},
                    {"GSETTINGS_BACKEND", "memory"},
                    {"DISPLAY", x_->display()}};
    launcher_ = std::make_unique<Process>(
        std::vector<std::string>{"setsid", "/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, launcher);
    bool enabled = false;
    for (int attempt = 0; attempt < 200 && !enabled; ++attempt) {
      enabled = run({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                     "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>"},
                    {{"DBUS_SESSION_BUS_ADDRESS", address_}})
                    .status == 0;
      if (!enabled) std::this_thread::sleep_for(50ms);
    }
    if (!enabled) throw std::runtime_error("portal desktop: the accessibility bus did not start");
  }

  Process::Options backendOptions;
  backendOptions.env = {{"DBUS_SESSION_BUS_ADDRESS", address_}};
  backend_ = std::make_unique<Process>(std::vector<std::string>{backend}, backendOptions);
  if (backend_->readLine(20s) != "ready") throw std::runtime_error("portal desktop: the backend did not start");
  if (options.kde) startKde(options);
  if (options.portal) startPortal();
}

std::optional<std::string> PortalDesktop::kdeMissing() {
  for (const char* path : {kKwin, kKdePortal})
    if (!std::filesystem::exists(path)) return std::string(path) + " is not installed";
  if (kdeBackend().empty()) return "xdg-desktop-portal-kde is not installed";
  return std::nullopt;
}

Environment PortalDesktop::kdeEnv() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", address_},
          {"XDG_RUNTIME_DIR", (directory_ / "runtime").string()},
          {"HOME", (directory_ / "home").string()},
          {"XDG_CONFIG_HOME", (directory_ / "config").string()},
          {"XDG_DATA_HOME", (directory_ / "data").string()},
          {"XDG_CACHE_HOME", (directory_ / "cache").string()},
          {"XDG_CURRENT_DESKTOP", "KDE"},
          {"GSETTINGS_BACKEND", "memory"},
          {"DISPLAY", ""}};
}

void PortalDesktop::startKde(const Options& options) {
  if (std::optional<std::string> missing = kdeMissing()) throw std::runtime_error("portal desktop: " + *missing);
  kde_ = true;
  for (const char* folder : {"home", "config", "cache", "kwin", "kde-portals", "data/applications"})
    std::filesystem::create_directories(directory_ / folder);
  std::filesystem::copy_file(kKdePortal, directory_ / "kde-portals" / "kde.portal");
  // KWin reads which restricted protocols a program may use from the
  // desktop file whose Exec is its path, when the program connects.
  if (!options.fakeInput.empty())
    write(directory_ / "data" / "applications" / "zem-test-keyboard.desktop",
          "[Desktop Entry]\nType=Application\nName=Zembra test keyboard\nNoDisplay=true\nExec=" + options.fakeInput +
              "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");

  // The packaged binary carries a file capability (cap_sys_resource) that
  // a container's bounding set may lack, and then it cannot be run at all;
  // a plain copy carries none. KWin's own Qt platform plugin loads only in
  // a program named kwin_wayland.
  std::filesystem::path kwin = directory_ / "kwin" / "kwin_wayland";
  std::filesystem::copy_file(kKwin, kwin);
  Process::Options kwinOptions;
  kwinOptions.pipeStdin = false;
  kwinOptions.captureOutput = false;
  kwinOptions.env = kdeEnv();
  kwinOptions.env["KWIN_COMPOSE"] = "Q";  // drawn by QPainter: no OpenGL wanted
  kwin_ = std::make_unique<Process>(std::vector<std::string>{kwin.string(), "--virtual", "--socket", kKwinSocket,
                                                             "--width", "1024", "--height", "768"},
                                    kwinOptions);
  if (backend("owner org.kde.kglobalaccel") != "owner org.kde.kglobalaccel")
    throw std::runtime_error("portal desktop: kwin_wayland did not start");

  Process::Options portalOptions = kwinOptions;
  portalOptions.env = kdeEnv();
  portalOptions.env["WAYLAND_DISPLAY"] = kKwinSocket;
  portalOptions.env["QT_QPA_PLATFORM"] = "wayland";
  kdeBackend_ = std::make_unique<Process>(std::vector<std::string>{kdeBackend().string()}, portalOptions);
  if (backend("owner org.freedesktop.impl.portal.desktop.kde") != "owner org.freedesktop.impl.portal.desktop.kde")
    throw std::runtime_error("portal desktop: xdg-desktop-portal-kde did not start");
}

PortalDesktop::~PortalDesktop() {
  hung_.reset();
  portal_.reset();
  kdeBackend_.reset();
  kwin_.reset();
  backend_.reset();
  if (launcher_) ::kill(-launcher_->pid(), SIGTERM);
  launcher_.reset();
  x_.reset();
  bus_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

Environment PortalDesktop::env(const std::filesystem::path& state) const {
  return {{"DBUS_SESSION_BUS_ADDRESS", address_},
          {"WAYLAND_DISPLAY", kde_ ? kKwinSocket : "wayland-zem-test"},
          {"DISPLAY", ""},
          {"XDG_RUNTIME_DIR", (directory_ / "runtime").string()},
          {"XDG_STATE_HOME", state.string()},
          {"GSETTINGS_BACKEND", "memory"}};
}

Environment PortalDesktop::windowEnv() {
  if (!x_) x_ = std::make_unique<XServer>();
  return {{"DBUS_SESSION_BUS_ADDRESS", address_},
          {"DISPLAY", x_->display()},
          {"XDG_RUNTIME_DIR", (directory_ / "runtime").string()},
          {"GSETTINGS_BACKEND", "memory"}};
}

std::string PortalDesktop::backend(const std::string& command) {
  backend_->write(command + "\n");
  while (std::optional<std::string> line = backend_->readLine(20s)) {
    if (line->starts_with("call ") || line->starts_with("client ") || line->starts_with("bound ")) {
      lines_.push_back(*line);
    } else {
      return *line;
    }
  }
  return "(none)";
}

std::optional<std::string> PortalDesktop::awaitLine(const std::string& prefix, std::chrono::milliseconds timeout) {
  while (!lines_.empty()) {
    std::string line = lines_.front();
    lines_.pop_front();
    if (line.starts_with(prefix)) return line;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::optional<std::string> line = backend_->readLine(std::max(left, 1ms));
    if (!line) break;
    if (line->starts_with(prefix)) return line;
  }
  return std::nullopt;
}

std::deque<std::string> PortalDesktop::linesNow(const std::string& prefix, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Long enough to read what the backend wrote already: a read given
    // less than a millisecond left reads nothing.
    std::optional<std::string> line = backend_->readLine(std::max(left, 5ms));
    if (!line) break;
    lines_.push_back(*line);
  }
  std::deque<std::string> found;
  for (const std::string& line : lines_)
    if (line.starts_with(prefix)) found.push_back(line);
  return found;
}

void PortalDesktop::forgetLines() {
  linesNow("");
  lines_.clear();
}

void PortalDesktop::startPortal() {
  if (portal_) return;
  Process::Options options;
  options.pipeStdin = false;
  options.captureOutput = false;
  options.env = {{"DBUS_SESSION_BUS_ADDRESS", address_},
                 {"XDG_DESKTOP_PORTAL_DIR", (directory_ / (kde_ ? "kde-portals" : "portals")).string()},
                 {"XDG_CURRENT_DESKTOP", kde_ ? "KDE" : kDesktopName},
                 {"XDG_RUNTIME_DIR", (directory_ / "runtime").string()},
                 {"XDG_DATA_HOME", (directory_ / "data").string()},
                 {"GSETTINGS_BACKEND", "memory"},
                 {"DISPLAY", ""}};
  portal_ = std::make_unique<Process>(std::vector<std::string>{"/usr/libexec/xdg-desktop-portal"}, options);
  if (backend("owner org.freedesktop.portal.Desktop") != "owner org.freedesktop.portal.Desktop")
    throw std::runtime_error("portal desktop: the portal did not start");
}

void PortalDesktop::killPortal() {
  if (!portal_) return;
  portal_->signal(SIGKILL);
  portal_->wait();
  portal_.reset();
  backend("no-owner org.freedesktop.portal.Desktop");
}

void PortalDesktop::hangPortal() {
  if (portal_ || hung_) return;
  Process::Options options;
  options.env = {{"DBUS_SESSION_BUS_ADDRESS", address_}};
  hung_ = std::make_unique<Process>(
      std::vector<std::string>{backendProgram_, "--hung", "org.freedesktop.portal.Desktop"}, options);
  if (hung_->readLine(20s) != "ready") throw std::runtime_error("portal desktop: the hung portal did not start");
}

}  // namespace zem::test
