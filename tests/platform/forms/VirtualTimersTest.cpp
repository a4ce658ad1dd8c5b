// The virtual timer queue: which timer fires when, under each tie rule and after-firing rule.
#include "platform/forms/VirtualTimers.h"

#include "platform/forms/Form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using forms::VirtualTimers;
using Ties = VirtualTimers::Ties;
using AfterFiring = VirtualTimers::AfterFiring;

// One firing as the loop saw it; the defaulted equality compares all three fields, so an expected
// entry must match the timer, its due time and the clock exactly.
struct Fired {
  int timer;  // index into the fixture's timers
  double at;  // the due time it fired for
  double now; // the clock when its handler started
  friend bool operator==(const Fired &, const Fired &) = default;
};

// Lets GoogleTest print a Fired readably when an expectation on a list of firings fails.
void PrintTo(const Fired &f, std::ostream *os) {
  *os << "timer " << f.timer << " due " << f.at << " at " << f.now;
}

// Three timers in one form, listed in form order, fired the way a loop fires them: the clock
// moves to each due time and the handler runs under the schedule's Firing.
struct Queue {
  // Declared before `timers` because members initialise in declaration order, and `timers` calls
  // add on this form.
  forms::Form form{"frmTimers"};
  // Added in the order A, B, C, which is the order Ties::FirstListed breaks ties by.
  std::vector<forms::Control *> timers{form.add(forms::Kind::Timer, "tmrA"),
                                       form.add(forms::Kind::Timer, "tmrB"),
                                       form.add(forms::Kind::Timer, "tmrC")};
  VirtualTimers q;
  std::function<void(Queue &, int timer, int firing)> handler;

  explicit Queue(VirtualTimers::Ties ties, AfterFiring after) : q(ties, after) {}

  void start(int timer, double ms) { q.start(*timers[size_t(timer)], ms); }
  void stop(int timer) { q.stop(*timers[size_t(timer)]); }
  // Moves the queue's clock forward without firing anything, as a handler's own work would.
  void spend(double ms) { q.advanceTo(q.now() + ms); }

  // Repeatedly takes the next due timer, fires it and runs the handler, stopping once the next due
  // time is past untilMs. The 20-firing cap ends a repeating timer that would otherwise never stop
  // being due.
  std::vector<Fired> runUntil(double untilMs) {
    std::vector<Fired> fired;
    while (auto due = q.next(timers)) {
      if (due->at > untilMs || fired.size() > 20)
        break;
      // Turns the control pointer back into A, B or C for the record.
      const int index = int(std::find(timers.begin(), timers.end(), due->timer) - timers.begin());
      // fire must report the same due time that next announced.
      EXPECT_EQ(q.fire(*due->timer), due->at);
      // q.now() is read after fire. In the stall cases it stays past the due time, as in {A, 20,
      // 510}.
      fired.push_back(Fired{index, due->at, q.now()});
      // Lives through the handler, so a start inside the handler counts from due->at. For example,
      // A due at 10 spends 7 and restarts for 10, and is due at 20, not 27.
      forms::TimerSchedule::Firing firing(q.schedule(), due->at);
      if (handler)
        handler(*this, index, int(fired.size()));
    }
    return fired;
  }
};

// Indices into Queue::timers, in the order they were added.
enum { A, B, C };

struct Case {
  const char *what;
  Ties ties;
  AfterFiring after;
  std::function<void(Queue &)> before;                    // what runs before the loop
  std::function<void(Queue &, int timer, int n)> handler; // the n-th firing's handler
  double untilMs;
  std::vector<Fired> expected;
};

const Case cases[] = {
    {"equal deadlines go to the first listed",
     Ties::FirstListed,
     AfterFiring::Rest,
     [](Queue &t) {
       t.start(C, 10);
       t.start(A, 10);
     },
     nullptr,
     100,
     {{A, 10, 10}, {C, 10, 10}}},
    {"equal deadlines go to the first started",
     Ties::FirstStarted,
     AfterFiring::Rest,
     [](Queue &t) {
       t.start(C, 10);
       t.start(A, 10);
     },
     nullptr,
     100,
     {{C, 10, 10}, {A, 10, 10}}},
    {"a restart counts as a later start in a tie",
     Ties::FirstStarted,
     AfterFiring::Rest,
     [](Queue &t) {
       t.start(A, 10);
       t.start(B, 10);
       // Restarting A after B makes A the later start, so under FirstStarted B fires first.
       t.start(A, 10);
     },
     nullptr,
     100,
     {{B, 10, 10}, {A, 10, 10}}},
    {"a start outside any handler counts from now",
     Ties::FirstListed,
     AfterFiring::Rest,
     [](Queue &t) {
       t.spend(5);
       t.start(A, 10);
     },
     nullptr,
     100,
     {{A, 15, 15}}},
    {"a timer restarted in its own handler counts from its due time, not its work",
     Ties::FirstStarted,
     AfterFiring::Rest,
     [](Queue &t) { t.start(A, 10); },
     [](Queue &t, int, int) {
       t.spend(7);
       t.start(A, 10);
     },
     30,
     {{A, 10, 10}, {A, 20, 20}, {A, 30, 30}}},
    {"a repeating timer keeps its cadence through its handler's work",
     Ties::FirstListed,
     AfterFiring::Repeat,
     [](Queue &t) { t.start(A, 10); },
     [](Queue &t, int, int) { t.spend(3); },
     30,
     {{A, 10, 10}, {A, 20, 20}, {A, 30, 30}}},
    {"a resting timer fires once",
     Ties::FirstListed,
     AfterFiring::Rest,
     [](Queue &t) { t.start(A, 10); },
     nullptr,
     100,
     {{A, 10, 10}}},
    {"a due timer stopped by an earlier handler does not fire",
     Ties::FirstListed,
     AfterFiring::Rest,
     [](Queue &t) {
       t.start(A, 10);
       t.start(B, 10);
     },
     [](Queue &t, int timer, int) {
       if (timer == A)
         t.stop(B);
     },
     100,
     {{A, 10, 10}}},
    {"a timer that stops itself in its handler does not repeat",
     Ties::FirstListed,
     AfterFiring::Repeat,
     [](Queue &t) { t.start(A, 10); },
     [](Queue &t, int, int) { t.stop(A); },
     100,
     {{A, 10, 10}}},
    {"a handler late by less than the ordinary lateness keeps the cadence",
     Ties::FirstStarted,
     AfterFiring::Rest,
     [](Queue &t) { t.start(A, 10); },
     [](Queue &t, int, int) {
       // Each firing ends 50 ms behind its next due time, yet the cadence holds: due 20 fires at
       // 70 and due 30 fires at 130.
       t.spend(60);
       t.start(A, 10);
     },
     30,
     {{A, 10, 10}, {A, 20, 70}, {A, 30, 130}}},
    {"a timer restarted after a stall starts its interval from now",
     Ties::FirstStarted,
     AfterFiring::Rest,
     [](Queue &t) { t.start(A, 10); },
     [](Queue &t, int, int n) {
       // Only the first firing stalls. The clock reaches 510, so the restart counts from there and
       // is due at 520 instead of 20.
       if (n == 1)
         t.spend(500);
       t.start(A, 10);
     },
     530,
     {{A, 10, 10}, {A, 520, 520}, {A, 530, 530}}},
    {"a repeating timer behind a stall fires once late, then afresh from now",
     Ties::FirstListed,
     AfterFiring::Repeat,
     [](Queue &t) { t.start(A, 10); },
     [](Queue &t, int, int n) {
       // The repeat due at 20 still fires once, at 510. The next one counts from that moment and
       // is due at 520.
       if (n == 1)
         t.spend(500);
     },
     530,
     {{A, 10, 10}, {A, 20, 510}, {A, 520, 520}, {A, 530, 530}}},
};

TEST(VirtualTimers, FiresEachTimerByItsDeadlineAndTheQueuesRules) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh queue per case, so no clock or timer state carries between cases.
    Queue t(c.ties, c.after);
    t.handler = c.handler;
    c.before(t);
    EXPECT_EQ(t.runUntil(c.untilMs), c.expected);
  }
}

TEST(VirtualTimers, HandsOverWhatIsLeftOfEachRunningTimer) {
  Queue t(Ties::FirstStarted, AfterFiring::Rest);
  t.start(A, 10);
  t.start(B, 25);
  t.start(C, 40);
  t.stop(C);
  t.runUntil(10);
  t.spend(30); // B is overdue by 15 ms
  std::vector<std::pair<std::string, double>> left;
  // A has rested after firing and C was stopped, so only B is listed. Being overdue, it reports 0
  // left rather than a negative time.
  t.q.forEachLeft([&](forms::Control &timer, double ms) { left.emplace_back(timer.name(), ms); });
  EXPECT_EQ(left, (std::vector<std::pair<std::string, double>>{{"tmrB", 0}}));
}

TEST(VirtualTimers, KeepsTheTagOfTheLastStart) {
  Queue t(Ties::FirstListed, AfterFiring::Repeat);
  EXPECT_EQ(t.q.tag(*t.timers[A]), std::nullopt);
  // The third argument tags this start, and a later start replaces the tag; a stop clears it.
  t.q.start(*t.timers[A], 10, 7);
  t.q.start(*t.timers[A], 10, 8);
  EXPECT_EQ(t.q.tag(*t.timers[A]), 8u);
  t.runUntil(10);
  EXPECT_EQ(t.q.tag(*t.timers[A]), 8u) << "a repeat is the same start";
  t.stop(A);
  EXPECT_EQ(t.q.tag(*t.timers[A]), std::nullopt);
}

} // namespace
