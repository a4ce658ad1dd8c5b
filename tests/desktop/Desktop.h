// A private X desktop for the desktop tests: an Xvfb server with openbox as its window manager,
// read and driven from outside through xdotool, xprop and xwininfo, and seen in Xvfb's frame
// buffer, the way a person at the screen meets the programs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace desktop {

using Window = unsigned long;

// Generous, for a busy two-core machine; every wait ends as soon as its condition holds.
inline constexpr std::chrono::seconds StartTimeout{
    60}; // the splash screen counts two million passes
inline constexpr std::chrono::seconds WindowTimeout{10}; // a window a key press opens or closes
inline constexpr std::chrono::seconds YearTimeout{30}; // a quick year from its decision to its cost

// What a finished helper program printed and how it ended.
struct Output {
  int exitCode = -1; // -1 when it did not exit normally or could not be started
  std::string text;  // its standard output
};

// Runs a program found on PATH, without a shell, with extra VAR=value settings, and waits for it.
Output Run(const std::vector<std::string> &argv, const std::vector<std::string> &environment = {});

// True when `name` is an executable file in one of the folders of PATH.
bool OnPath(const std::string &name);

// The programs the desktop needs; empty when all are there, else the missing names.
std::vector<std::string> MissingTools();

// Starts a program in a session (and process group) of its own, with extra VAR=value settings,
// its output going to `logFile`. Returns its process id, or -1.
pid_t StartInOwnGroup(const std::vector<std::string> &argv,
                      const std::vector<std::string> &environment, const std::string &logFile);

// Ends a process group started by StartInOwnGroup: asks politely, then kills; reaps the leader.
void StopGroup(pid_t leader);

// Where a window lies on the screen: its client area in root coordinates and the width of the
// window manager's frame around it.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  int frameLeft = 0, frameRight = 0, frameTop = 0, frameBottom = 0;

  int outerLeft() const { return x - frameLeft; }
  int outerTop() const { return y - frameTop; }
  int outerRight() const { return x + width + frameRight; }
  int outerBottom() const { return y + height + frameBottom; }
};

// One visible window as a person sees it.
struct WindowInfo {
  Window id = 0;
  std::string name; // its title
  pid_t pid = 0;    // the program that shows it (0 when unknown)
};

class Desktop {
public:
  // Starts Xvfb on a free display of `width` by `height` pixels at 96 dots per inch, and openbox
  // on it; `folder` receives the logs and the window manager's settings. Check ok() afterwards.
  Desktop(int width, int height, const std::string &folder);
  ~Desktop();
  Desktop(const Desktop &) = delete;
  Desktop &operator=(const Desktop &) = delete;

  bool ok() const { return error_.empty(); }
  const std::string &error() const { return error_; }
  const std::string &display() const { return display_; } // ":N"
  int width() const { return width_; }
  int height() const { return height_; }

  // The VAR=value settings a program needs to show its windows on this desktop.
  std::vector<std::string> environment() const;

  // Every visible (mapped) top-level window that has a title.
  std::vector<WindowInfo> windows() const;
  // The visible windows titled exactly `title`; of one program only when `pid` is not 0.
  std::vector<WindowInfo> windowsTitled(const std::string &title, pid_t pid = 0) const;
  // The window that has the keyboard focus, as the window manager says.
  std::optional<WindowInfo> active() const;
  Geometry geometry(Window id) const;
  // Asks the window manager to activate the window, as a click on it would.
  bool activate(Window id) const;

  // A window of program `pid` titled `title`: shown, shown with the focus, and waited for.
  bool shows(const std::string &title, pid_t pid) const;
  bool isActive(const std::string &title, pid_t pid) const;
  bool waitShown(const std::string &title, pid_t pid,
                 std::chrono::milliseconds timeout = WindowTimeout) const;
  bool waitGone(const std::string &title, pid_t pid,
                std::chrono::milliseconds timeout = WindowTimeout) const;
  // Until it has the focus, as a new window gets it.
  bool waitActive(const std::string &title, pid_t pid,
                  std::chrono::milliseconds timeout = WindowTimeout) const;
  // Gives it the focus the way a click on it would, where another program legitimately took it
  // (the demonstration opens its own windows).
  bool bringForward(const std::string &title, pid_t pid) const;

  // A seat's regional settings, the way its desktop session sets them: the settings of this
  // desktop with LANG and LC_ALL `locale`, found among the locales compiled into `locpath`.
  std::vector<std::string> environmentIn(const std::string &locpath,
                                         const std::string &locale) const;
  // The keyboard layout as setxkbmap names it ("us", "de"); false when it could not be set.
  bool setKeyboard(const std::string &layout) const;
  // The pointer to the corner, away from the windows: a tool-tip that comes and goes is no part
  // of a window's picture.
  void pointerAway() const;

  // Keys to the focused window, in xdotool's names ("Tab", "Return", "alt+F4", "ctrl+x").
  void key(const std::string &keys) const;
  // Characters to the focused window.
  void type(const std::string &text) const;

  // A picture of the whole screen as a PNG file; false when it could not be made.
  bool screenshot(const std::string &pngFile) const;
  // The visible windows, their programs and geometry and which one is active, for messages.
  std::string describe() const;

private:
  Output x(const std::vector<std::string> &argv) const;

  int width_, height_;
  std::string folder_;
  std::string display_;
  std::string error_;
  pid_t server_ = -1;
  pid_t windowManager_ = -1;
};

// The X server with its window manager that the tests of a suite share, started once for the
// suite; or why it is not there: the programs it needs are missing (skipReason: the tests skip,
// naming them) or it did not start (error: the tests fail).
struct SuiteDesktop {
  std::unique_ptr<Desktop> desktop;
  std::string folder; // its temporary folder: logs and the window manager's settings
  std::string skipReason;
  std::string error;

  void start(int width, int height);
  void stop();
};

// The login form: the login, Tab, the version typed over the selected one, Enter.
void LogIn(const Desktop &screen, const std::string &login, const std::string &version);

// The questionnaire's three answers, typed from its Submit button, which has the focus: Tab goes
// round to the first answer, and the calculator button sits before the third.
void AnswerQuestionnaire(const Desktop &screen, const char *const (&answers)[3]);

// Polls `done` every `every` until it holds or `timeout` has passed; returns its last answer.
template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds timeout,
             std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(every);
  }
}

} // namespace desktop
