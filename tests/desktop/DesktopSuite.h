// The fixture of the tests at the glass: the desktop its suite shares (one X server with its
// window manager per screen size), a fresh copy of the program folder for each test, the
// pictures of the screen kept with the test's artifacts, the rows of the copy's database, and
// the visit's steps as a participant types them.
#pragma once

#include "tests/desktop/Desktop.h"
#include "tests/desktop/ProgramCopy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace desktop {

// The simulator window's title, and the questionnaire's.
inline const char *const Simulator = "Ondrava";
inline const char *const Questionnaire = "Department Store Task Questionnaire";
// How long a window that refuses a close request is watched before it counts as refused.
inline constexpr std::chrono::milliseconds Settle{1200};

// A suite derived from it starts the shared desktop in its SetUpTestSuite at its screen size
// (suite_.start) and stops it in TearDownTestSuite.
class DesktopSuite : public testing::Test {
protected:
  void SetUp() override {
    if (!suite_.skipReason.empty())
      GTEST_SKIP() << suite_.skipReason;
    ASSERT_TRUE(suite_.error.empty()) << suite_.error;
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    artifacts_ = std::filesystem::path(ARTIFACTS_DIR) /
                 (std::string(info->test_suite_name()) + "." + info->name());
    std::error_code ignored;
    std::filesystem::remove_all(artifacts_, ignored);
    std::filesystem::create_directories(artifacts_);
    copy_ = std::make_unique<ProgramCopy>(PROGRAM_DIR);
    ASSERT_TRUE(copy_->ok()) << copy_->error();
  }

  void TearDown() override {
    if (HasFailure() && suite_.desktop && copy_) {
      const std::string file = (artifacts_ / "at-the-end.png").string();
      if (suite_.desktop->screenshot(file))
        std::cout << "The screen at the end of the failed test: " << file << "\n";
      std::cout << suite_.desktop->describe() << "\nventora: " << copy_->ventoraState()
                << "\nventora's output:\n"
                << copy_->log("ventora.log") << "\n";
    }
    if (copy_) {
      copy_->stopAll();
      EXPECT_TRUE(copy_->running().empty()) << "programs of the copy outlived the test";
    }
    copy_.reset();
  }

  const Desktop &screen() const { return *suite_.desktop; }
  ProgramCopy &copy() { return *copy_; }

  // A picture of the screen kept with the test's artifacts, and a description of the windows;
  // for failure messages.
  std::string shot(const std::string &label) {
    const std::string file =
        (artifacts_ / (std::to_string(++shots_) + "-" + label + ".png")).string();
    std::ostringstream out;
    out << "\n";
    if (suite_.desktop->screenshot(file))
      out << "screenshot: " << file << "\n";
    out << suite_.desktop->describe() << "\nventora: " << copy_->ventoraState();
    return out.str();
  }
  // A picture of a stage of the visit, kept whether or not the test fails.
  void keep(const std::string &label) {
    suite_.desktop->screenshot((artifacts_ / ("view-" + label + ".png")).string());
  }

  pid_t startVentora() { return copy_->startVentora(suite_.desktop->environment()); }
  pid_t ventora() const { return copy_->ventora(); }

  // The demonstration that Continue starts opens windows of its own, which take the focus; the
  // visit's keys wait until it has played its quick years and ended.
  void waitForDemonstrationEnd() {
    EXPECT_TRUE(WaitFor([&] { return !copy_->quillmereRunning(); }, std::chrono::seconds(120),
                        std::chrono::milliseconds(200)))
        << "quillmere ends by itself after its fifty years" << shot("demonstration-end");
  }

  // The close request of the window manager (Alt+F4) to the focused window, then a moment for
  // the program to answer it.
  void requestClose() {
    suite_.desktop->key("alt+F4");
    std::this_thread::sleep_for(Settle);
  }

  // Whether window `upper` lies above window `lower` in the window manager's stacking order;
  // nothing when `lower` is no longer there (it hides nothing then).
  std::optional<bool> stackedAbove(desktop::Window upper, desktop::Window lower) const {
    const auto out = desktop::Run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"},
                                  suite_.desktop->environment());
    // "... window id # 0x400007, 0x600007, ..." from the bottom to the top.
    std::vector<desktop::Window> order;
    std::istringstream in(out.text.substr(std::min(out.text.find('#'), out.text.size())));
    for (std::string word; in >> word;)
      if (word.rfind("0x", 0) == 0)
        order.push_back(std::stoul(word, nullptr, 16));
    auto at = [&](desktop::Window w) { return std::find(order.begin(), order.end(), w); };
    if (at(lower) == order.end())
      return std::nullopt;
    return at(upper) != order.end() && at(upper) > at(lower);
  }

  int count(const std::string &sql, std::vector<store::Value> params = {}) const {
    auto rows = copy_->rows("SELECT COUNT(*) AS n FROM (" + sql + ")", std::move(params));
    return rows.empty() ? -1 : int(rows[0].at("n").asInteger());
  }
  bool waitCount(const std::string &sql, std::vector<store::Value> params, int atLeast,
                 std::chrono::milliseconds timeout) {
    return WaitFor([&] { return count(sql, params) >= atLeast; }, timeout,
                   std::chrono::milliseconds(40));
  }
  // The rows of the run so far, one line each: what a failure message needs to show.
  std::string eventLog(const std::string &subject) const {
    std::ostringstream out;
    out << "\nevents recorded for " << subject << ":";
    for (const auto &r : copy_->rows("SELECT Trial, eventType, UserInFlow, UserInFlowDefor FROM "
                                     "datExperimentTrials WHERE Subject = ? ORDER BY ID",
                                     {store::Value(subject)}))
      out << "\n  year " << r.at("Trial").asInteger() << " " << r.at("eventType").asText()
          << " fossil " << r.at("UserInFlow").asDouble() << " deforestation "
          << r.at("UserInFlowDefor").asDouble();
    return out.str();
  }
  // The number of rows every result table holds.
  std::string tableCounts() const {
    std::ostringstream out;
    for (const char *t : {"datSubject", "datExperimentTrials", "datTrialSummary",
                          "datUserTimesSummary", "datQuestionnaire"})
      out << t << " " << count(std::string("SELECT * FROM ") + t) << "; ";
    return out.str();
  }

  // ---- The visit, as a participant types it ----------------------------------------------

  // The details form from its first box: age, gender, the five lists typed, the country, Begin.
  // Tab moves from each box to the next, once.
  // `last` are the keys after the last answer: Tab to Begin and Space by default.
  void fillInDetails(bool typeAge = true, const char *last = "Tab space") {
    if (typeAge)
      screen().type("34");
    screen().key("Tab space Tab Tab"); // Female, past Male, to the field of study
    for (const char *answer : {"Physics", "Masters", "Other", "Norway", "Independent"}) {
      screen().type(answer);
      screen().key("Tab");
    }
    screen().type("Website");
    screen().key(last);
  }

  // Why the visit did not get past the details form, when it did not.
  std::string detailsStuck(pid_t v) const {
    for (const auto &w : suite_.desktop->windows())
      if (w.pid == v && w.name.rfind("Subject Info: ", 0) == 0)
        return "; the details form is still open after its eight answers, typed with one Tab "
               "from each box to the next, and Begin (the screenshot shows where they landed)";
    return {};
  }

  // Starts ventora and goes through the login and the details form; version 50Years shows no
  // instruction pages, so the simulator window follows.
  void reachSimulatorAs(const std::string &login, const std::string &version = "50Years") {
    const pid_t v = startVentora();
    ASSERT_TRUE(screen().waitActive("Welcome", v, StartTimeout))
        << "the login form" << shot("login");
    LogIn(screen(), login, version);
    ASSERT_TRUE(screen().waitActive("Subject Info: " + login, v))
        << "the details form" << shot("details");
    fillInDetails();
    ASSERT_TRUE(screen().waitActive(Simulator, v))
        << "the simulator window" << detailsStuck(v) << shot("simulator");
  }

  // One decision typed into the simulator window where the focus is: fossil fuel, Tab,
  // deforestation, Enter (the window's default button).
  void decide(const std::string &fossil, const std::string &deforestation) {
    screen().type(fossil);
    screen().key("Tab");
    screen().type(deforestation);
    screen().key("Return");
  }

  // Waits until the year's last record (its cost) is written: the year has ended.
  bool waitYearEnd(const std::string &subject, int year) {
    return waitCount("SELECT * FROM datExperimentTrials WHERE Subject = ? AND Trial = ? AND "
                     "eventType = 'After Cost Calculation'",
                     {store::Value(subject), store::Value(year)}, 1, YearTimeout);
  }

  inline static SuiteDesktop suite_;

  std::filesystem::path artifacts_;
  std::unique_ptr<ProgramCopy> copy_;
  int shots_ = 0;
};

} // namespace desktop
