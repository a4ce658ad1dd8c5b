// The private X desktop of the desktop tests.
#include "tests/desktop/Desktop.h"

#include <QImage>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment as the C library keeps it, declared here for the child-process helpers
// below.
extern char **environ;

namespace desktop {

namespace {

using namespace std::chrono_literals;

// The program's own environment with `extra` VAR=value settings put over it.
std::vector<std::string> mergedEnvironment(const std::vector<std::string> &extra) {
  // Builds the child's environment: a setting is replaced when an extra has the same name,
  // compared as the text before the first '='. For example, PATH=/usr/bin and DISPLAY=:0 with
  // extra DISPLAY=:5 give PATH=/usr/bin, DISPLAY=:5.
  std::vector<std::string> out;
  auto nameOf = [](const std::string &setting) { return setting.substr(0, setting.find('=')); };
  for (char **e = environ; e && *e; ++e) {
    std::string setting = *e;
    bool replaced = false;
    for (const auto &x : extra)
      replaced = replaced || nameOf(x) == nameOf(setting);
    if (!replaced)
      out.push_back(setting);
  }
  // The extras go after all inherited settings, in the order given.
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The pointers refer to the strings' own buffers, so `strings` must stay alive and unchanged until
// exec. The trailing null ends the list, as execvpe requires.
std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> out;
  for (auto &s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts argv in a new session; `keepFd`, when not -1, becomes descriptor 3 of the child.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string> &environment,
            const std::string &logFile, int keepFd = -1) {
  // The argument and environment vectors stay alive in the child until execvpe, because argv is
  // held by value and env is local.
  std::vector<std::string> env = mergedEnvironment(environment);
  auto args = pointers(argv);
  auto envp = pointers(env);
  pid_t pid = fork();
  if (pid != 0)
    return pid;
  // The child becomes leader of a new session and process group whose id is its pid, which lets
  // StopGroup signal it and everything it starts with kill(-pid).
  setsid();
  int in = open("/dev/null", O_RDONLY);
  if (in >= 0)
    dup2(in, STDIN_FILENO);
  // The child's stdout and stderr are appended to the log file, which is created with owner-only
  // permissions when missing; stdin comes from /dev/null, so a child can never wait for input.
  int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (out >= 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
  }
  // Moves the kept descriptor onto number 3, where the child expects it; when it is already 3, no
  // dup2 is needed.
  if (keepFd >= 0 && keepFd != 3)
    dup2(keepFd, 3);
  execvpe(args[0], args.data(), envp.data());
  // Reached only when exec fails; _exit leaves the child without running the parent's exit
  // handlers or flushing its stdio buffers twice.
  _exit(127);
}

// Reads the integer that follows the first occurrence of `after`; atoi skips the blanks in
// between. Returns 0 when the label is missing.
int parseInt(const std::string &text, const std::string &after) {
  auto at = text.find(after);
  if (at == std::string::npos)
    return 0;
  return std::atoi(text.c_str() + at + after.size());
}

// Parses a decimal window id; text without leading digits gives 0, which callers treat as no
// window.
Window parseWindow(const std::string &text) {
  return std::strtoul(text.c_str(), nullptr, 10);
}

std::uint32_t bigEndian32(const unsigned char *p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Counts the zero bits below a colour mask, for example 0x00FF0000 gives 16; a zero mask gives 0.
int shiftOf(std::uint32_t mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// The picture of an xwd dump (Xvfb's frame buffer file is one) of a true-colour screen of 24 or
// 32 bits per pixel.
QImage fromXwd(const std::string &dump) {
  const auto *b = reinterpret_cast<const unsigned char *>(dump.data());
  // The fixed part of the header is 25 big-endian 32-bit fields; the field indices read below are
  // positions in that header.
  constexpr std::size_t fixedHeader = 25 * 4;
  if (dump.size() < fixedHeader)
    return {};
  auto field = [&](int i) { return bigEndian32(b + 4 * i); };
  const std::uint32_t headerSize = field(0), width = field(4), height = field(5);
  const std::uint32_t byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12);
  const std::uint32_t red = field(14), green = field(15), blue = field(16), colours = field(19);
  // Pixel data starts after the full header, whose length is given by headerSize, and after the
  // colour map, which takes 12 bytes per entry.
  const std::size_t data = std::size_t(headerSize) + std::size_t(colours) * 12;
  // Only 24- and 32-bit pixels are decoded, and the dump must hold every line, at bytesPerLine
  // each, or an empty image is returned.
  if ((bitsPerPixel != 32 && bitsPerPixel != 24) ||
      dump.size() < data + std::size_t(bytesPerLine) * height)
    return {};
  QImage image(int(width), int(height), QImage::Format_RGB32);
  const int bytes = int(bitsPerPixel / 8);
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char *line = b + data + std::size_t(bytesPerLine) * y;
    auto *row = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char *p = line + std::size_t(x) * bytes;
      std::uint32_t v = 0;
      for (int i = 0; i < bytes; ++i)
        v |= std::uint32_t(p[i]) << (byteOrder == 0 ? 8 * i : 8 * (bytes - 1 - i));
      // Each channel is masked and shifted down to a byte. With red mask 0x00FF0000 and v
      // 0x00332211, red is 0x33.
      auto part = [v](std::uint32_t mask) { return int(((v & mask) >> shiftOf(mask)) & 0xFF); };
      row[x] = qRgb(part(red), part(green), part(blue));
    }
  }
  return image;
}

// openbox as a participant's desktop would have it: new windows get the focus, and Alt+F4 asks
// the focused window to close (WM_DELETE_WINDOW).
const char *const OpenboxSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
  </keyboard>
</openbox_config>
)";

} // namespace

Output Run(const std::vector<std::string> &argv, const std::vector<std::string> &environment) {
  Output result;
  int fds[2];
  // The pipe is close-on-exec, so only the dup2 copy, which loses that flag, survives into the
  // child as its stdout.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return result;
  std::vector<std::string> args = argv;
  std::vector<std::string> env = mergedEnvironment(environment);
  auto a = pointers(args);
  auto e = pointers(env);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      // stderr goes to /dev/null, so `text` holds only what the command wrote to stdout.
      dup2(null, STDERR_FILENO);
    }
    execvpe(a[0], a.data(), e.data());
    _exit(127);
  }
  // The parent must close its write end, or the read loop would never see end of file after the
  // child exits.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return result;
  }
  // Reads until end of file, retrying reads cut short by a signal; any other read error ends the
  // loop with the output gathered so far.
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0)
      result.text.append(buffer, std::size_t(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // exitCode is set only when the child exits normally; a child killed by a signal leaves it
  // unchanged.
  if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  return result;
}

bool OnPath(const std::string &name) {
  const char *path = std::getenv("PATH");
  // When PATH is unset, /usr/bin and /bin are searched; empty entries in PATH are skipped.
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0)
      return true;
  return false;
}

void SuiteDesktop::start(int width, int height) {
  // Clears both messages, so a suite can be started again after a skip or a failure.
  skipReason.clear();
  error.clear();
  const auto missing = MissingTools();
  if (!missing.empty()) {
    skipReason = "the desktop tests need these programs, which are not installed:";
    for (const auto &m : missing)
      skipReason += " " + m;
    skipReason += " (scripts/install-deps.sh installs them)";
    return;
  }
  // mkdtemp replaces the XXXXXX with a unique suffix, creating a folder only this desktop uses.
  char tmpl[] = "/tmp/ventora-x-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error = "no temporary folder for the X server";
    return;
  }
  folder = tmpl;
  // The Desktop's own failure ends up in `error`, while a missing tool sets only `skipReason` and
  // makes no Desktop.
  desktop = std::make_unique<Desktop>(width, height, folder);
  if (!desktop->ok())
    error = desktop->error();
}

void SuiteDesktop::stop() {
  // The Desktop is destroyed first, which stops openbox and Xvfb before their folder, including
  // Xvfb's frame-buffer file and the logs, is deleted.
  desktop.reset();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing during suite teardown.
  if (!folder.empty())
    std::filesystem::remove_all(folder, ignored);
  folder.clear();
  error.clear();
}

std::vector<std::string> MissingTools() {
  std::vector<std::string> missing;
  for (const char *tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "xmessage"})
    if (!OnPath(tool))
      missing.push_back(tool);
  return missing;
}

pid_t StartInOwnGroup(const std::vector<std::string> &argv,
                      const std::vector<std::string> &environment, const std::string &logFile) {
  return spawn(argv, environment, logFile);
}

void StopGroup(pid_t leader) {
  if (leader <= 0)
    return;
  // Asks the whole group to end, then waits up to 3s for the leader to be reaped.
  kill(-leader, SIGTERM);
  int status = 0;
  bool reaped = WaitFor([&] { return waitpid(leader, &status, WNOHANG) != 0; }, 3s, 20ms);
  // Members that outlive their leader (or ignore the request) go now.
  kill(-leader, SIGKILL);
  // The leader was already reaped when the wait above succeeded; otherwise this blocking waitpid
  // reaps it after the SIGKILL.
  if (!reaped)
    waitpid(leader, &status, 0);
}

Desktop::Desktop(int width, int height, const std::string &folder)
    : width_(width), height_(height), folder_(folder) {
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "no pipe for Xvfb's display number";
    return;
  }
  // Xvfb picks a free display itself and writes its number to descriptor 3.
  server_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0",
                   std::to_string(width) + "x" + std::to_string(height) + "x24", "-dpi", "96",
                   "-nolisten", "tcp", "-noreset", "-fbdir", folder_},
                  {}, folder_ + "/xvfb.log", fds[1]);
  // With the parent's copy of the write end closed, an Xvfb that dies makes read return 0 instead
  // of leaving the loop waiting for the full deadline.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Polls in 200 ms steps for up to 20s until the display number, ended by a newline, has arrived.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 200) <= 0)
      continue;
    char c[16];
    ssize_t n = read(fds[0], c, sizeof c);
    if (n <= 0)
      break;
    number.append(c, std::size_t(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    error_ = "Xvfb did not start (see " + folder_ + "/xvfb.log)";
    return;
  }
  // For example, "5\n" gives the display ":5".
  display_ = ":" + std::to_string(std::atoi(number.c_str()));

  const std::string settings = folder_ + "/openbox-rc.xml";
  std::ofstream(settings) << OpenboxSettings;
  // HOME and the XDG folders point inside the temporary folder, so openbox neither reads nor
  // writes the user's own configuration.
  mkdir((folder_ + "/home").c_str(), 0700);
  windowManager_ = spawn({"openbox", "--config-file", settings, "--sm-disable"},
                         {"DISPLAY=" + display_, "HOME=" + folder_ + "/home",
                          "XDG_CONFIG_HOME=" + folder_ + "/home/config",
                          "XDG_CACHE_HOME=" + folder_ + "/home/cache"},
                         folder_ + "/openbox.log");
  const bool managing = WaitFor(
      [&] {
        // A window manager that has taken over sets _NET_SUPPORTING_WM_CHECK on the root window;
        // until then xprop finds no window id there.
        Output o = x({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
        return o.exitCode == 0 && o.text.find("window id") != std::string::npos;
      },
      20s, 100ms);
  if (!managing)
    error_ =
        "openbox did not take over the display " + display_ + " (see " + folder_ + "/openbox.log)";
}

Desktop::~Desktop() {
  // The window manager stops before the X server it is connected to.
  StopGroup(windowManager_);
  StopGroup(server_);
}

std::vector<std::string> Desktop::environment() const {
  return {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"};
}

Output Desktop::x(const std::vector<std::string> &argv) const {
  return Run(argv, {"DISPLAY=" + display_});
}

std::vector<WindowInfo> Desktop::windows() const {
  std::vector<WindowInfo> out;
  // Searching for names matching "." lists every visible window with a non-empty name, one decimal
  // id per line.
  std::istringstream ids(x({"xdotool", "search", "--onlyvisible", "--name", "."}).text);
  for (std::string line; std::getline(ids, line);) {
    WindowInfo w;
    w.id = parseWindow(line);
    if (!w.id)
      continue;
    Output name = x({"xdotool", "getwindowname", std::to_string(w.id)});
    if (name.exitCode != 0)
      continue; // gone meanwhile
    w.name = name.text.substr(0, name.text.find('\n'));
    // When getwindowpid fails, atoi of its empty output gives pid 0.
    w.pid = pid_t(std::atoi(x({"xdotool", "getwindowpid", std::to_string(w.id)}).text.c_str()));
    out.push_back(w);
  }
  return out;
}

// A pid of 0 accepts a window of any process; otherwise the title and the pid must both match.
std::vector<WindowInfo> Desktop::windowsTitled(const std::string &title, pid_t pid) const {
  std::vector<WindowInfo> out;
  for (const auto &w : windows())
    if (w.name == title && (pid == 0 || w.pid == pid))
      out.push_back(w);
  return out;
}

// Returns nothing when xdotool reports no active window or prints no id.
std::optional<WindowInfo> Desktop::active() const {
  Output id = x({"xdotool", "getactivewindow"});
  if (id.exitCode != 0)
    return std::nullopt;
  WindowInfo w;
  w.id = parseWindow(id.text);
  if (!w.id)
    return std::nullopt;
  Output name = x({"xdotool", "getwindowname", std::to_string(w.id)});
  w.name = name.text.substr(0, name.text.find('\n'));
  w.pid = pid_t(std::atoi(x({"xdotool", "getwindowpid", std::to_string(w.id)}).text.c_str()));
  return w;
}

Geometry Desktop::geometry(Window id) const {
  Geometry g;
  const std::string info = x({"xwininfo", "-id", std::to_string(id)}).text;
  g.x = parseInt(info, "Absolute upper-left X:");
  g.y = parseInt(info, "Absolute upper-left Y:");
  g.width = parseInt(info, "Width:");
  g.height = parseInt(info, "Height:");
  // The frame extents come as "= left, right, top, bottom"; the commas are read into `comma` and
  // dropped. Without the property, the frame fields keep their defaults.
  const std::string frame = x({"xprop", "-id", std::to_string(id), "_NET_FRAME_EXTENTS"}).text;
  auto eq = frame.find('=');
  if (eq != std::string::npos) {
    std::istringstream in(frame.substr(eq + 1));
    char comma;
    in >> g.frameLeft >> comma >> g.frameRight >> comma >> g.frameTop >> comma >> g.frameBottom;
  }
  return g;
}

bool Desktop::activate(Window id) const {
  x({"xdotool", "windowactivate", std::to_string(id)});
  // Activation is asynchronous, so this returns whether the window became active within 3s.
  return WaitFor(
      [&] {
        auto a = active();
        return a && a->id == id;
      },
      3s);
}

bool Desktop::shows(const std::string &title, pid_t pid) const {
  return !windowsTitled(title, pid).empty();
}

bool Desktop::isActive(const std::string &title, pid_t pid) const {
  auto a = active();
  // Here pid is compared exactly, unlike windowsTitled, where 0 matches any process.
  return a && a->name == title && a->pid == pid;
}

bool Desktop::waitShown(const std::string &title, pid_t pid,
                        std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return shows(title, pid); }, timeout);
}

bool Desktop::waitGone(const std::string &title, pid_t pid,
                       std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return !shows(title, pid); }, timeout);
}

bool Desktop::waitActive(const std::string &title, pid_t pid,
                         std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return isActive(title, pid); }, timeout);
}

bool Desktop::bringForward(const std::string &title, pid_t pid) const {
  if (!waitShown(title, pid))
    return false;
  // When the window is already focused, it is not activated again.
  if (isActive(title, pid))
    return true;
  const auto all = windowsTitled(title, pid);
  // With several matching windows, the first one listed is activated.
  return !all.empty() && activate(all.front().id);
}

std::vector<std::string> Desktop::environmentIn(const std::string &locpath,
                                                const std::string &locale) const {
  // LC_ALL overrides every other locale category, and LOCPATH lets the C library find locales
  // compiled outside the system folder.
  std::vector<std::string> out = environment();
  for (const std::string &setting : {"LOCPATH=" + locpath, "LANG=" + locale, "LC_ALL=" + locale})
    out.push_back(setting);
  return out;
}

bool Desktop::setKeyboard(const std::string &layout) const {
  return x({"setxkbmap", "-layout", layout}).exitCode == 0;
}

void Desktop::pointerAway() const {
  x({"xdotool", "mousemove", "0", "0"});
}

void LogIn(const Desktop &screen, const std::string &login, const std::string &version) {
  screen.type(login);
  screen.key("Tab");
  screen.type(version);
  screen.key("Return");
}

void AnswerQuestionnaire(const Desktop &screen, const char *const (&answers)[3]) {
  screen.key("Tab");
  screen.type(answers[0]);
  screen.key("Tab");
  screen.type(answers[1]);
  // Two Tabs come before the third answer, which passes over one focus stop between the second and
  // third answers.
  screen.key("Tab Tab");
  screen.type(answers[2]);
}

void Desktop::key(const std::string &keys) const {
  // Each blank-separated name becomes its own argument, so "Tab Tab" presses Tab twice, with 40 ms
  // between keys.
  std::vector<std::string> argv{"xdotool", "key", "--delay", "40"};
  std::istringstream in(keys);
  for (std::string k; in >> k;)
    argv.push_back(k);
  x(argv);
}

void Desktop::type(const std::string &text) const {
  x({"xdotool", "type", "--delay", "40", text});
}

bool Desktop::screenshot(const std::string &pngFile) const {
  // The screen as shown is Xvfb's frame buffer, which it keeps in this file. Reading the root
  // window back instead (xwd -root) misses a window that lies wholly over another window of the
  // same program: Xvfb returns black there although the screen shows the window.
  std::ifstream in(folder_ + "/Xvfb_screen0", std::ios::binary);
  if (!in)
    return false;
  // Reads the whole file; the result is false when the file is missing, its format is not one
  // fromXwd decodes, or the PNG cannot be saved.
  const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  QImage image = fromXwd(dump);
  return !image.isNull() && image.save(QString::fromStdString(pngFile), "PNG");
}

std::string Desktop::describe() const {
  std::ostringstream out;
  // The active window is looked up once, before listing, so at most one listed window is marked
  // active.
  auto focused = active();
  out << "windows on " << display_ << " (" << width_ << "x" << height_ << "):";
  for (const auto &w : windows()) {
    Geometry g = geometry(w.id);
    out << "\n  \"" << w.name << "\" of process " << w.pid << ", client " << g.width << "x"
        << g.height << " at (" << g.x << ", " << g.y << ")"
        << (focused && focused->id == w.id ? ", active" : "");
  }
  if (!focused)
    out << "\n  (no active window)";
  return out.str();
}

} // namespace desktop
