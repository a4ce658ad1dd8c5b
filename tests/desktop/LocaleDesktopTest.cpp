// A visit at the glass on a seat whose regional settings write a decimal comma and whose keyboard
// prints a comma on the keypad: the real ventora (and through it quillmere) on an X desktop, the
// decision typed with real keys, and the rows and the simulator window compared with the same
// visit on a seat set to C with a US keyboard.
#include "tests/desktop/DesktopSuite.h"
#include "tests/support/Locales.h"
#include "tests/desktop/ProgramCopy.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::DesktopSuite;
using desktop::LogIn;
using desktop::ProgramCopy;
using desktop::Simulator;
using desktop::StartTimeout;

const char *const Login = "glass-comma";

// The rows of a result table in the order written, one text per row ("column=value;..."), every
// value as the store gives it back: a float in the shortest text that reads back to it, so that
// equal texts are equal to the last bit.
std::vector<std::string> tableRows(const ProgramCopy &copy, const std::string &table,
                                   bool demonstration = false) {
  std::vector<std::string> out;
  for (const auto &row : copy.rows("SELECT * FROM " + table + " ORDER BY ID", {}, demonstration)) {
    std::string text = table;
    for (const auto &[column, value] : row)
      if (!testing_support::ClockOrLoginColumn(column))
        text += ";" + column + "=" + value.asText();
    out.push_back(text);
  }
  return out;
}

// Empty when the two pictures are the same pixel for pixel; else how they differ.
std::string pictureDifference(const QImage &reference, const QImage &picture) {
  if (reference.size() != picture.size())
    return "the window is " + std::to_string(picture.width()) + "x" +
           std::to_string(picture.height()) + " where the C run's is " +
           std::to_string(reference.width()) + "x" + std::to_string(reference.height());
  int differing = 0, left = picture.width(), top = picture.height(), right = -1, bottom = -1;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (picture.pixel(x, y) != reference.pixel(x, y)) {
        ++differing;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (differing == 0)
    return {};
  std::ostringstream out;
  out << differing << " pixels differ, between (" << left << ", " << top << ") and (" << right
      << ", " << bottom << ") of the window";
  return out.str();
}

// What one visit left: its rows and the simulator window's picture at the end of its first year.
struct Visit {
  std::vector<std::string> rows;              // the experiment's result tables
  std::vector<std::string> demonstrationRows; // the demonstration's, played beside the visit
  QImage window;
};

// A seat's regional settings and its keyboard.
struct Seat {
  const char *locale;       // LANG and LC_ALL
  const char *decimalPoint; // as the C library writes numbers there
  const char *layout;       // the keyboard layout, as setxkbmap names it
  // What the keypad's decimal key sends there: a German keyboard prints a comma on it.
  const char *keypadDecimal;
};

class DecimalComma : public DesktopSuite {
protected:
  static void SetUpTestSuite() { suite_.start(1280, 1024); }
  static void TearDownTestSuite() { suite_.stop(); }

  void SetUp() override {
    DesktopSuite::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    std::string why;
    locpath_ = testing_support::CompiledLocales(why);
    ASSERT_FALSE(locpath_.empty()) << why;
  }

  // A new participant's visit to the end of the first year, under `locale`.
  void visit(const Seat &seat, Visit &seen);

  std::string locpath_;
};

void DecimalComma::visit(const Seat &seat, Visit &seen) {
  const std::string locale = seat.locale;
  copy_ = std::make_unique<ProgramCopy>(PROGRAM_DIR);
  ASSERT_TRUE(copy_->ok()) << copy_->error();
  screen().pointerAway();
  const std::vector<std::string> environment = screen().environmentIn(locpath_, locale);
  // A locale that the C library cannot find leaves the program in C: the visit would prove nothing.
  const desktop::Output numeric = desktop::Run({"locale", "-k", "decimal_point"}, environment);
  ASSERT_EQ(numeric.text, "decimal_point=\"" + std::string(seat.decimalPoint) + "\"\n")
      << "the seat's number format under " << locale;
  ASSERT_TRUE(screen().setKeyboard(seat.layout))
      << "setxkbmap (of x11-xkb-utils) sets the keyboard layout " << seat.layout;
  const pid_t v = copy_->startVentora(environment);

  ASSERT_TRUE(screen().waitActive("Welcome", v, StartTimeout)) << "the login form" << shot("login");
  LogIn(screen(), Login, "A");
  ASSERT_TRUE(screen().waitActive(std::string("Subject Info: ") + Login, v))
      << "the details form" << shot("details");
  fillInDetails();
  ASSERT_TRUE(screen().waitActive("Instructions", v))
      << "the instruction pages" << shot("instructions");
  for (int page = 1; page <= 8; ++page) {
    std::this_thread::sleep_for(300ms);
    screen().key("space"); // ">" on pages 1 to 7, Continue on page 8
  }
  ASSERT_TRUE(screen().waitShown("Calderon", v)) << "Continue on page 8" << shot("continue");
  // The demonstration that Continue started plays its fifty quick years under the same settings.
  waitForDemonstrationEnd();
  ASSERT_TRUE(screen().bringForward("Calderon", v)) << shot("message");
  screen().key("Return");
  ASSERT_TRUE(screen().waitActive(Simulator, v)) << "the simulator window" << shot("simulator");

  // 6.88 with the full-stop key, 1.3 with the keypad's decimal key.
  const std::string keys = std::string("Tab 1 ") + seat.keypadDecimal + " 3 Return";
  screen().type("6.88");
  screen().key(keys);
  ASSERT_TRUE(waitYearEnd(Login, 1))
      << "\"6.88 " << keys << "\" plays the first year"
      << (screen().shows("Calderon", v) ? " (a message is showing)" : "") << shot("year1");

  // The focus from the fossil-fuel box to Make Emission Decision, past the deforestation box, so
  // that no caret blinks in the picture; then a moment for the last paint.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(screen().waitActive(Simulator, v)) << shot("after-year1");
  screen().key("Tab Tab");
  std::this_thread::sleep_for(1s);
  const auto windows = screen().windowsTitled(Simulator, v);
  ASSERT_EQ(windows.size(), 1u) << shot("simulator-after-year1");
  const desktop::Geometry g = screen().geometry(windows.front().id);
  const std::string file = (artifacts_ / ("screen-" + locale + ".png")).string();
  ASSERT_TRUE(screen().screenshot(file));
  const QImage whole(QString::fromStdString(file));
  ASSERT_FALSE(whole.isNull()) << file;
  seen.window = whole.copy(g.x, g.y, g.width, g.height);

  for (const char *table : {"datExperimentTrials", "datTrialSummary", "datUserTimesSummary"}) {
    auto rows = tableRows(*copy_, table);
    seen.rows.insert(seen.rows.end(), rows.begin(), rows.end());
    rows = tableRows(*copy_, table, /*demonstration=*/true);
    seen.demonstrationRows.insert(seen.demonstrationRows.end(), rows.begin(), rows.end());
  }
  copy_->stopAll();
  EXPECT_TRUE(copy_->running().empty()) << "programs of the copy outlived the visit";
}

// The C seat first, the reference; then a German seat: a decimal comma, a full-stop grouping.
TEST_F(DecimalComma, AVisitAtTheGlassRecordsAndShowsWhatTheCSeatDoes) {
  const Seat seats[] = {{"C", ".", "us", "KP_Decimal"}, {"de_DE.UTF-8", ",", "de", "KP_Separator"}};
  Visit reference;
  for (const Seat &seat : seats) {
    const std::string locale = seat.locale;
    SCOPED_TRACE(locale);
    Visit seen;
    ASSERT_NO_FATAL_FAILURE(visit(seat, seen));
    auto summary = copy_->rows("SELECT UserInFlow, UserInFlowDefor FROM "
                               "datTrialSummary WHERE Trial = 1");
    ASSERT_EQ(summary.size(), 1u) << "the first year's summary";
    EXPECT_EQ(summary[0].at("UserInFlow").asText(), "6.88") << "the fossil-fuel box";
    EXPECT_EQ(summary[0].at("UserInFlowDefor").asText(), "1.3") << "the deforestation box";
    copy_.reset();
    if (reference.rows.empty()) {
      reference = std::move(seen);
      continue;
    }
    EXPECT_EQ(testing_support::FirstDifference(reference.rows, seen.rows), "")
        << "the visit's rows";
    EXPECT_EQ(testing_support::FirstDifference(reference.demonstrationRows, seen.demonstrationRows),
              "")
        << "the demonstration's rows";
    const std::string difference = pictureDifference(reference.window, seen.window);
    if (!difference.empty()) {
      reference.window.save(QString::fromStdString((artifacts_ / "window-C.png").string()));
      seen.window.save(
          QString::fromStdString((artifacts_ / ("window-" + locale + ".png")).string()));
    }
    EXPECT_EQ(difference, "") << "the simulator window after the first year shows what it shows "
                                 "under C (the pictures are in "
                              << artifacts_.string() << ")";
  }
}

} // namespace
