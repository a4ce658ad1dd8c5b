// The program's one error type, the propagation of failed results, and the checked invariants.
#include "platform/forms/Form.h"
#include "platform/support/Assert.h"
#include "platform/support/Result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {

using support::Error;
using support::ErrorKind;
using support::Result;
using support::Status;

// Checks that an Error carries a kind and a number, so a store code and an errno with the same
// value stay apart. It also checks that VENTORA_TRY and VENTORA_TRY_ASSIGN return the first
// failure unchanged and evaluate nothing after it. Broken invariants and missing form controls
// must end the process with a message naming the place and the cause. Steps appends a letter to
// its ran string for every call it executes, and the tests compare that string to prove which
// calls happened.
TEST(Error, AStoreNumberIsNotTheSameErrnoValue) {
  struct Case {
    const char *name;
    Error error;
    ErrorKind kind;
    int number;
    bool isStore3050;
  } cases[] = {
      {"a bare number and message is the store's", Error{3050, "locked"}, ErrorKind::Store, 3050,
       true},
      {"store", Error::store(3050, "locked"), ErrorKind::Store, 3050, true},
      {"errno keeps its value in the I/O kind", Error::io(3050, "odd errno"), ErrorKind::Io, 3050,
       false},
      {"configuration has the exit status as its number", Error::configuration("bad"),
       ErrorKind::Configuration, 2, false},
      {"usage", Error::usage("bad option"), ErrorKind::Usage, 2, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind, c.kind);
    EXPECT_EQ(c.error.number, c.number);
    // isStore(3050) is true only for the Store kind with that number; the io case also holds 3050
    // but must report false.
    EXPECT_EQ(c.error.isStore(3050), c.isStore3050);
  }
  // within prefixes the message but keeps kind and number: "disk full" becomes "export: disk full"
  // with ENOSPC intact.
  const Error within = Error::io(ENOSPC, "disk full").within("export: ");
  EXPECT_EQ(within.kind, ErrorKind::Io);
  EXPECT_EQ(within.number, ENOSPC);
  EXPECT_EQ(within.message, "export: disk full");
}

// Each step below records that it ran, so a propagation that goes on after a failure shows.
struct Steps {
  std::string ran;
  Status step(char name, bool ok) {
    // The letter is recorded before ok is judged, so a failing step still shows in ran.
    ran += name;
    if (ok)
      return support::success();
    return Error::io(EIO, std::string("step ") + name);
  }
  // The value is a move-only pointer, so the assign macro has to move it out rather than copy it.
  Result<std::unique_ptr<int>> value(int v, bool ok) {
    ran += 'v';
    if (ok)
      return std::make_unique<int>(v);
    return Error::configuration("no value");
  }
  // Each VENTORA_TRY returns early on failure, so ran stops at the failing step's letter.
  Status three(bool a, bool b, bool c) {
    VENTORA_TRY(step('a', a));
    VENTORA_TRY(step('b', b));
    VENTORA_TRY(step('c', c));
    return support::success();
  }
  Result<int> sum(bool first, bool second) {
    VENTORA_TRY_ASSIGN(auto x, value(1, first)); // move-only: the value is moved out
    // The const declaration checks that the macro also accepts a const target.
    VENTORA_TRY_ASSIGN(const auto y, value(2, second));
    return *x + *y;
  }
};

TEST(Try, HandsTheFirstFailureOnUnchangedAndRunsNothingAfterIt) {
  struct Case {
    bool a, b, c;
    const char *ran;
    const char *failure; // empty: success
  } cases[] = {
      {true, true, true, "abc", ""},
      {false, true, true, "a", "step a"},
      {true, false, true, "ab", "step b"},
      {true, true, false, "abc", "step c"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ran);
    Steps steps;
    Status status = steps.three(c.a, c.b, c.c);
    EXPECT_EQ(steps.ran, c.ran);
    // ASSERT ends this case when the success state is wrong, so error() is only read from a failed
    // Status.
    ASSERT_EQ(status.ok(), std::string(c.failure).empty());
    if (!status.ok()) {
      EXPECT_EQ(status.error().message, c.failure);
      EXPECT_EQ(status.error().kind, ErrorKind::Io);
      EXPECT_EQ(status.error().number, EIO);
    }
  }
}

TEST(Try, AssignTakesTheValueOrHandsTheFailureOn) {
  Steps steps;
  auto both = steps.sum(true, true);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both.value(), 3);
  EXPECT_EQ(steps.ran, "vv"); // each expression once

  Steps failing;
  auto first = failing.sum(false, true);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().kind, ErrorKind::Configuration);
  // The first value fails, so the second value() is never called and ran holds a single 'v'.
  EXPECT_EQ(failing.ran, "v");
}

TEST(AssertDeathTest, ABrokenInvariantNamesWhereAndWhy) {
  // The message has the form "internal error at <path>:<line>: <text>"; the pattern accepts any
  // directory before the file name.
  EXPECT_DEATH(VENTORA_ASSERT(1 + 1 == 3, std::string("arithmetic ") + "broke"),
               "internal error at .*ErrorTest\\.cpp:[0-9]+: arithmetic broke");
  Result<int> failed = Error{3000, "x"};
  // value() on a failed Result stops the process instead of returning anything.
  EXPECT_DEATH((void)failed.value(), "value\\(\\) of a failed result");
}

class TwoButtons : public forms::Form {
public:
  TwoButtons() : Form("frmTwo") {}
  void Design() override {
    add(forms::Kind::CommandButton, "cmdGo");
    // cmdPick is added with index 0, so only cmdPick(0) exists and cmdPick(1) does not.
    add(forms::Kind::CommandButton, "cmdPick", 0);
  }
};

TEST(AssertDeathTest, AControlTheFormNeverDesignedStopsWithBothNames) {
  TwoButtons form;
  form.load();
  // control returns the same object find reports, both for a plain name and for an indexed one.
  EXPECT_EQ(&form.control("cmdGo"), form.find("cmdGo"));
  EXPECT_EQ(&form.control("cmdPick", 0), form.find("cmdPick", 0));
  EXPECT_DEATH(form.control("cmdStop"), "form frmTwo has no control cmdStop\n");
  // For an indexed name the message gives the index in parentheses after the control name.
  EXPECT_DEATH(form.control("cmdPick", 1), "form frmTwo has no control cmdPick\\(1\\)");
}

} // namespace
