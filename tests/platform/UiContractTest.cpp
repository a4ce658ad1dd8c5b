// One suite for both window-system backends: what the program relies on of modal forms,
// Activate and timers must hold the same way headless and under Qt.
#include "headless/HeadlessUi.h"
#include "qt/QtUi.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
  virtual void run(const std::function<void()> &main) = 0;
};

struct Headless final : Backend {
  headless::HeadlessUi ui;
  void run(const std::function<void()> &main) override { ui.run(main); }
};

struct Qt final : Backend {
  qtui::QtUi ui;
  ~Qt() override { forms::setUi(nullptr); }
  // Modal shows nest their own event loops, so the start-up runs straight through.
  void run(const std::function<void()> &main) override { main(); }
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

INSTANTIATE_TEST_SUITE_P(
    Backends, UiContract,
    ::testing::Values(BackendCase{"Headless", [] { return std::make_unique<Headless>(); }},
                      BackendCase{"Qt", [] { return std::make_unique<Qt>(); }}),
    [](const ::testing::TestParamInfo<BackendCase> &info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
