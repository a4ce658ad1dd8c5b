// One suite for every window-system backend: what the program relies on of modal forms,
// Activate and timers must hold the same way headless, under Qt and in the browser's visit.
#include "platform/headless/HeadlessUi.h"
#include "platform/qt/QtUi.h"
#include "platform/web/WebUi.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using forms::Kind;
using forms::Modality;

// A form with one timer that logs its Load, Activate and ticks.
class LogForm : public forms::Form {
public:
  LogForm(std::string name, std::vector<std::string> &log) : Form(std::move(name)), log_(log) {}
  forms::Control *timer = nullptr;
  std::function<void()> tick;

  void Design() override {
    width = 3000;
    height = 2000;
    timer = add(Kind::Timer, "tmr");
    timer->setTimerEnabled(false);
    timer->onTimer = [this] {
      if (tick)
        tick();
    };
  }
  void Load() override { log_.push_back(name() + ".Load"); }
  void Activate() override { log_.push_back(name() + ".Activate"); }

private:
  std::vector<std::string> &log_;
};

// A backend: installs itself while it lives and runs a program's start-up to its end.
struct Backend {
  virtual ~Backend() = default;
  // The code the program ended with, or -1 when `main` returned without ending it.
  virtual int run(const std::function<void()> &main) = 0;
  // Milliseconds on the backend's clock.
  virtual double now() const = 0;
  // The running code's own work takes `ms` (no events are processed meanwhile).
  virtual void work(double ms) = 0;
  // How much of the processor the program has used so far, in milliseconds.
  virtual double processorMs() const = 0;
  // What a firing may be late by on this backend.
  virtual double slackMs() const = 0;
};

struct Headless final : Backend {
  headless::HeadlessUi ui;
  int run(const std::function<void()> &main) override { return ui.run(main); }
  double now() const override { return ui.now(); }
  void work(double ms) override { ui.spend(ms); }
  double processorMs() const override { return 0; } // virtual time costs no processor
  double slackMs() const override { return 0; }
};

struct Qt final : Backend {
  qtui::QtUi ui;
  ~Qt() override { forms::setUi(nullptr); }
  // Modal shows nest their own event loops, so the start-up runs straight through.
  int run(const std::function<void()> &main) override {
    main();
    return -1;
  }
  double now() const override {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void work(double ms) override {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
  }
  double processorMs() const override { return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC; }
  // Real time on a shared machine: a firing may come a little late, never early, and lateness
  // must not build up from one phase to the next.
  double slackMs() const override { return 30; }
};

// The browser visit's loop, with nobody on the page's end of its channel.
struct Web final : Backend {
  int fds[2] = {-1, -1};
  std::unique_ptr<web::WebUi> ui;
  Web() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0)
      ui = std::make_unique<web::WebUi>(fds[0]);
  }
  ~Web() override {
    ui.reset();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int run(const std::function<void()> &main) override {
    main();
    return -1;
  }
  double now() const override {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void work(double ms) override {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
  }
  double processorMs() const override { return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC; }
  double slackMs() const override { return 30; }
};

struct BackendCase {
  const char *name;
  std::function<std::unique_ptr<Backend>()> make;
};

class UiContract : public ::testing::TestWithParam<BackendCase> {
protected:
  void SetUp() override { backend = GetParam().make(); }
  void TearDown() override { backend.reset(); }
  std::unique_ptr<Backend> backend;
  std::vector<std::string> log;
};

TEST_P(UiContract, AModalFormReturnsWhenATimerHidesItAndItsOwnerIsActivatedAgain) {
  LogForm owner("owner", log), dialog("dialog", log);
  int ticks = 0;
  backend->run([&] {
    owner.show(Modality::Modeless);
    owner.tick = [&] {
      if (++ticks == 3) {
        owner.timer->setTimerEnabled(false);
        dialog.hide();
      }
    };
    owner.timer->setInterval(20);
    owner.timer->setTimerEnabled(true);
    dialog.show(Modality::Modal); // the owner's timer keeps firing underneath
    log.push_back("after");
    dialog.unload();
    owner.unload();
  });
  EXPECT_EQ(ticks, 3);
  std::vector<std::string> expected = {"owner.Load",      "owner.Activate", "dialog.Load",
                                       "dialog.Activate", "owner.Activate", "after"};
  EXPECT_EQ(log, expected);
}

TEST_P(UiContract, ATimerFiresOncePerEnablingWhenItsHandlerDisablesIt) {
  LogForm window("window", log), dialog("dialog", log);
  std::vector<int> fired;
  backend->run([&] {
    window.show(Modality::Modeless);
    // Each handler disables its own timer first; the next step enables it with a new interval,
    // as the year cycle chains its timers.
    window.tick = [&] {
      window.timer->setTimerEnabled(false);
      fired.push_back(window.timer->interval());
      if (fired.size() < 3) {
        window.timer->setInterval(window.timer->interval() + 5);
        window.timer->setTimerEnabled(true);
      } else {
        dialog.hide();
      }
    };
    window.timer->setInterval(10);
    window.timer->setTimerEnabled(true);
    dialog.show(Modality::Modal);
    dialog.unload();
    window.unload();
  });
  EXPECT_EQ(fired, (std::vector<int>{10, 15, 20}));
}

TEST_P(UiContract, WaitingProcessesEventsMeanwhile) {
  LogForm window("window", log);
  int ticks = 0;
  backend->run([&] {
    window.show(Modality::Modeless);
    window.tick = [&] { ++ticks; };
    window.timer->setInterval(10);
    window.timer->setTimerEnabled(true);
    forms::ui().wait(45);
    window.timer->setTimerEnabled(false);
    window.unload();
  });
  // Real time may stretch under load, so only "some, and not more than the time allows".
  EXPECT_GE(ticks, 1);
  EXPECT_LE(ticks, 5);
}

// The year cycle's phases: each handler disables its own timer, does its work, and enables the
// next phase's timer. The next phase is due an interval after this one was due, however long
// the work took, so the chain keeps its schedule.
TEST_P(UiContract, ATimerEnabledByAHandlerIsDueAnIntervalAfterThatHandlerWasDue) {
  LogForm first("first", log), second("second", log), dialog("dialog", log);
  constexpr int Phases = 6;
  constexpr double IntervalMs = 20, WorkMs = 15;
  std::vector<double> fired;
  double start = 0;
  backend->run([&] {
    first.show(Modality::Modeless);
    second.show(Modality::Modeless);
    auto phase = [&](LogForm &self, LogForm &next) {
      return [&] {
        self.timer->setTimerEnabled(false);
        fired.push_back(backend->now() - start);
        backend->work(WorkMs);
        if (fired.size() == Phases) {
          dialog.hide();
          return;
        }
        next.timer->setInterval(int(IntervalMs));
        next.timer->setTimerEnabled(true);
      };
    };
    first.tick = phase(first, second);
    second.tick = phase(second, first);
    start = backend->now();
    first.timer->setInterval(int(IntervalMs));
    first.timer->setTimerEnabled(true);
    dialog.show(Modality::Modal);
    dialog.unload();
    second.unload();
    first.unload();
  });
  ASSERT_EQ(fired.size(), size_t(Phases));
  for (int k = 0; k < Phases; ++k) {
    SCOPED_TRACE("phase " + std::to_string(k + 1));
    const double due = IntervalMs * (k + 1);
    EXPECT_GE(fired[size_t(k)], due - 0.05);
    // Counting from the end of the work would put the last phase 75 ms late.
    EXPECT_LE(fired[size_t(k)], due + backend->slackMs());
  }
}

// After a stall (a handler that waited far longer than the next phase's interval: a locked
// database answered after 30 seconds, a full disk), keeping the cadence would fire every missed
// phase at once. A deadline more than one interval in the past, and further behind than a
// handler's own work ever puts it, starts its interval from the moment it is set; a smaller delay
// keeps the cadence.
TEST_P(UiContract, ATimerMoreThanOneIntervalLateStartsItsIntervalFromNow) {
  struct Case {
    const char *name;
    double firstWorkMs; // how long the first phase's handler takes
    double expected[3]; // when the three phases fire, from the start
  };
  constexpr double IntervalMs = 20;
  const Case cases[] = {
      {"a delay within one interval keeps the cadence", 15, {20, 40, 60}},
      // Behind by two phases, but only by what a handler's own work may take: both fire at once.
      {"a handler's ordinary work beyond a short interval keeps the cadence", 70, {20, 90, 90}},
      {"a stall starts the next phase afresh", 300, {20, 20 + 300 + 20, 20 + 300 + 40}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    LogForm first("first", log), second("second", log), dialog("dialog", log);
    std::vector<double> fired;
    double start = 0;
    backend->run([&] {
      first.show(Modality::Modeless);
      second.show(Modality::Modeless);
      auto phase = [&](LogForm &self, LogForm &next) {
        return [&] {
          self.timer->setTimerEnabled(false);
          fired.push_back(backend->now() - start);
          if (fired.size() == 1)
            backend->work(k.firstWorkMs);
          if (fired.size() == 3) {
            dialog.hide();
            return;
          }
          next.timer->setInterval(int(IntervalMs));
          next.timer->setTimerEnabled(true);
        };
      };
      first.tick = phase(first, second);
      second.tick = phase(second, first);
      start = backend->now();
      first.timer->setInterval(int(IntervalMs));
      first.timer->setTimerEnabled(true);
      dialog.show(Modality::Modal);
      dialog.unload();
      second.unload();
      first.unload();
    });
    ASSERT_EQ(fired.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("phase " + std::to_string(i + 1));
      EXPECT_GE(fired[i], k.expected[i] - 0.05);
      EXPECT_LE(fired[i], k.expected[i] + backend->slackMs());
    }
  }
}

// A counted wait inside a handler is one more phase of its schedule: it ends its length after
// the handler was due, and what the handler enables afterwards counts from there. It waits on
// the clock, not by keeping the processor busy.
TEST_P(UiContract, ACountedWaitInAHandlerIsAPhaseOfItsScheduleAndLeavesTheProcessorFree) {
  LogForm window("window", log), dialog("dialog", log);
  constexpr double WaitPasses = 150000; // 150 ms
  const double waitMs = WaitPasses * forms::PassMs;
  double start = 0, fired = 0, waitedTo = 0, processor = 0;
  int ticks = 0;
  backend->run([&] {
    window.show(Modality::Modeless);
    window.tick = [&] {
      window.timer->setTimerEnabled(false);
      if (++ticks == 2) {
        fired = backend->now() - start;
        dialog.hide();
        return;
      }
      backend->work(5);
      const double before = backend->processorMs();
      forms::WaitPasses(WaitPasses);
      processor = backend->processorMs() - before;
      waitedTo = backend->now();
      window.timer->setInterval(10);
      window.timer->setTimerEnabled(true);
    };
    start = backend->now();
    window.timer->setInterval(10);
    window.timer->setTimerEnabled(true);
    dialog.show(Modality::Modal);
    dialog.unload();
    window.unload();
  });
  ASSERT_EQ(ticks, 2);
  // Due at 10; the wait ends at 10 + 150 whatever the 5 ms of work; the next tick 10 ms later.
  EXPECT_GE(fired, 10 + waitMs + 10 - 0.05);
  EXPECT_LE(fired, 10 + waitMs + 10 + backend->slackMs());
  EXPECT_GE(waitedTo - start, 10 + waitMs - 0.05); // the wait ends at its deadline
  EXPECT_LE(processor, waitMs / 4);
}

// The end hooks run once, while the windows still show the last state; the program leaves with
// its code; what it wrote is flushed on its way out (stderr is made buffered and the headless
// process leaves by _Exit, which flushes nothing itself).
TEST_P(UiContract, TheProgramEndsTheSameWayOnEveryBackend) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static char buffer[4096];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        LogForm window("window", log);
        int hookRuns = 0;
        int code = backend->run([&] {
          forms::AtProgramEnd([&] {
            std::fprintf(stderr, "end hook %d, window %s;", ++hookRuns,
                         window.loaded() ? "loaded" : "gone");
          });
          window.load();
          window.tick = [&] {
            std::fprintf(stderr, "last tick;");
            forms::EndProgram(5);
          };
          window.timer->setInterval(10);
          window.timer->setTimerEnabled(true);
          window.show(Modality::Modal);
          std::fprintf(stderr, "the modal show returned;");
        });
        if (window.loaded())
          std::_Exit(3);
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(5), "last tick;end hook 1, window loaded;$");
}

INSTANTIATE_TEST_SUITE_P(
    Backends, UiContract,
    ::testing::Values(BackendCase{"Headless", [] { return std::make_unique<Headless>(); }},
                      BackendCase{"Qt", [] { return std::make_unique<Qt>(); }},
                      BackendCase{"Web", [] { return std::make_unique<Web>(); }}),
    [](const ::testing::TestParamInfo<BackendCase> &info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
