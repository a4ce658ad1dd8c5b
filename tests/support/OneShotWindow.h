// A window with one timer, for tests in which something must happen once while the code under
// test waits (a lock let go during a back-off, an operation nested in one).
#pragma once

#include "platform/forms/Form.h"

#include <functional>
#include <utility>

namespace testing_support {

class OneShotWindow : public forms::Form {
public:
  OneShotWindow() : Form("frmWindow") {}

  // Shows the window and runs `action` once, `ms` milliseconds from now. Call it inside the
  // user interface's run.
  void runOnceAfter(int ms, std::function<void()> action) {
    show(forms::Modality::Modeless);
    timer_->onTimer = [this, action = std::move(action)] {
      timer_->setTimerEnabled(false);
      action();
    };
    timer_->setInterval(ms);
    timer_->setTimerEnabled(true);
  }

protected:
  void Design() override { timer_ = add(forms::Kind::Timer, "tmr"); }

private:
  forms::Control *timer_ = nullptr;
};

} // namespace testing_support
