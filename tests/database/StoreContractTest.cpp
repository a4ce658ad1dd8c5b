// What the database layer counts on from the store, whichever backend holds the database: values
// come back as they were written, a dynaset edits the rows it selected (the same row again after
// a write), a write not stored leaves nothing, lookups ignore letter case, and failures carry the
// number their reaction needs. Runs in database_tests and in database_tests.OnServer.
#include "tests/support/Locales.h"
#include "tests/support/TestDatabase.h"
#include "platform/store/Store.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

using store::Access;
using store::Database;
using store::RecordsetType;
using store::Source;
using store::Value;
namespace errors = store::errors;

struct StoreContract : ::testing::Test {
  testing_support::TestDatabase db;
  store::Key key{testing_support::Password};

  // Opens the fixture's database with the fixture's key; when the store refuses, the store's
  // message is recorded as a non-fatal failure so the test can go on to report more.
  Database open(Access access = Access::ReadWrite) {
    auto opened = Database::Open(db.path(), key, access);
    if (!opened.ok())
      ADD_FAILURE() << opened.error().message;
    return std::move(opened.value());
  }
};

// Each case writes one value into a new row and reads it back. `read` is what must come back,
// which may differ from `written`: 12 in a float column comes back as 12.0, and true comes back as
// 1.
TEST_F(StoreContract, ValuesComeBackAsWritten) {
  struct Case {
    const char *column; // of datExperimentTrials
    Value written;
    Value read;
  } cases[] = {
      {"EventID", Value(std::int64_t(9007199254740993)), Value(std::int64_t(9007199254740993))},
      {"Trial", Value(-3), Value(-3)},
      {"Trial", Value(), Value()},
      {"AmountInTank", Value(783.1234567890123), Value(783.1234567890123)},
      {"AmountInTank", Value(-0.1), Value(-0.1)},
      {"AmountInTank", Value(5e-324), Value(5e-324)},
      {"AmountInTank", Value(12), Value(12.0)}, // a whole number in a float column
      {"eventType", Value("O'Brien \"quoted\" ; -- not a comment ?"),
       Value("O'Brien \"quoted\" ; -- not a comment ?")},
      {"eventType", Value("Zoë, 東京\nsecond line"), Value("Zoë, 東京\nsecond line")},
      {"eventType", Value(""), Value("")},
      {"IsTimeDriven", Value(true), Value(1)},
  };
  // One connection serves every case, so each case adds its own row next to the rows of the cases
  // before it.
  Database conn = open();
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.written.asText());
    // A fresh dynaset for each case; Subject is set on every row so the read-back query below can
    // find it.
    auto rs = conn.OpenRecordset(Source::table("datExperimentTrials"), RecordsetType::Dynaset);
    ASSERT_TRUE(rs.ok()) << rs.error().message;
    ASSERT_TRUE(rs->AddNew().ok());
    ASSERT_TRUE(rs->SetField("Subject", Value("values")).ok());
    ASSERT_TRUE(rs->SetField(c.column, c.written).ok());
    // Nothing reaches the table until Update succeeds, and the read-back then goes through a
    // separate snapshot rather than this recordset.
    auto stored = rs->Update();
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    rs->Close();
    // Every case uses the Subject 'values', so ordering by ID descending puts this case's row, the
    // one with the highest ID, at the front.
    auto back = conn.OpenRecordset(
        Source::query("select " + std::string(c.column) +
                          " from datExperimentTrials where Subject=? order by ID desc",
                      {Value("values")}),
        RecordsetType::Snapshot);
    ASSERT_TRUE(back.ok()) << back.error().message;
    ASSERT_FALSE(back->Eof());
    auto v = back->Field(c.column);
    ASSERT_TRUE(v.ok());
    // The value's text is printed on a mismatch, so a float that differs only in its last digits
    // shows up.
    EXPECT_EQ(v.value(), c.read) << v->asText();
  }
}

// A program's process takes its locale from the environment (Qt sets it at start-up); a server
// sends numbers as text, which must read the same whatever that locale's decimal separator.
TEST_F(StoreContract, NumbersComeBackTheSameUnderEveryLocale) {
  std::string why;
  // CompiledLocales fills `why` when it cannot provide the compiled locales, and that message
  // explains the failure below.
  const std::string locales = testing_support::CompiledLocales(why);
  ASSERT_FALSE(locales.empty()) << why;
  // LOCPATH tells the C library where to look for the compiled locales before any setlocale call;
  // the 1 overwrites any value already set.
  setenv("LOCPATH", locales.c_str(), 1);
  // Restores the C locale when the test ends, including an early return from a failed ASSERT, so
  // later tests do not run under the last locale tried.
  struct BackToC {
    ~BackToC() { std::setlocale(LC_ALL, "C"); }
  } backToC;
  Database conn = open();
  // Each locale writes under its own Trial number, so the SELECT sees only the row written under
  // that locale.
  int trial = 0;
  for (const std::string &locale : testing_support::TestLocales()) {
    SCOPED_TRACE(locale);
    // A null result means the locale could not be loaded from LOCPATH, and the test stops there.
    ASSERT_NE(std::setlocale(LC_ALL, locale.c_str()), nullptr);
    ++trial;
    auto written = conn.Execute(
        "INSERT INTO datTrialSummary (Subject, Version, Trial, AmountInTank, UserInFlow) "
        "VALUES ('locale', 'A', ?, ?, ?)",
        {Value(trial), Value(1029.871), Value(1.0 / 3)});
    ASSERT_TRUE(written.ok()) << written.error().message;
    auto back = conn.OpenRecordset(
        Source::query("SELECT AmountInTank, UserInFlow, AmountInTank * 2 AS twice FROM "
                      "datTrialSummary WHERE Subject = 'locale' AND Trial = ?",
                      {Value(trial)}),
        RecordsetType::Snapshot);
    ASSERT_TRUE(back.ok()) << back.error().message;
    ASSERT_FALSE(back->Eof());
    // Exact equality rather than a tolerance, because a number read back through text must return
    // the same double.
    EXPECT_EQ(back->Field("AmountInTank")->asDouble(), 1029.871);
    EXPECT_EQ(back->Field("UserInFlow")->asDouble(), 1.0 / 3);
    // `twice` is computed by the store from the stored value. Doubling a double is exact, so 2 ×
    // 1029.871 equals the literal 2059.742 bit for bit.
    EXPECT_EQ(back->Field("twice")->asDouble(), 2059.742);
  }
}

TEST_F(StoreContract, ADynasetEditsItsRowsAgainAfterEachWriteAndKeepsNothingUnstored) {
  // Two rows for subject 'p' version 'A' and one for 'q'; only the 'p' rows are selected below.
  db.exec("INSERT INTO datTrialSummary (Subject, Version, Trial, AmountInTank) VALUES "
          "('p', 'A', 1, 10), ('p', 'A', 2, 20), ('q', 'A', 1, 30)");
  Database conn = open();
  // The parameters "P" and "a" match the stored 'p' and 'A' only because lookups ignore letter
  // case, which gives the count of 2 checked next.
  auto rs = conn.OpenRecordset(
      Source::query("select * from datTrialSummary where Subject=? and Version=? order by Trial",
                    {Value("P"), Value("a")}), // letter case does not matter in lookups
      RecordsetType::Dynaset);
  ASSERT_TRUE(rs.ok()) << rs.error().message;
  ASSERT_EQ(rs->RecordCount(), 2);
  // With `order by Trial`, the last row is Trial 2 with amount 20, and that row is written three
  // times.
  rs->MoveLast();
  for (double amount : {21.0, 22.0, 23.0}) { // the same row, edited again after each write
    ASSERT_TRUE(rs->Edit().ok());
    ASSERT_TRUE(rs->SetField("AmountInTank", Value(amount)).ok());
    auto st = rs->Update();
    ASSERT_TRUE(st.ok()) << st.error().message;
    // The field reads the value just stored, which shows the recordset still points at the same
    // row after Update.
    EXPECT_EQ(rs->Field("AmountInTank")->asDouble(), amount);
  }
  // A new row shows what the table gave it.
  ASSERT_TRUE(rs->AddNew().ok());
  ASSERT_TRUE(rs->SetField("Subject", Value("p")).ok());
  ASSERT_TRUE(rs->Update().ok());
  // The added row joins the dynaset's own rows, so the count goes from 2 to 3 without reopening.
  EXPECT_EQ(rs->RecordCount(), 3);
  rs->MoveLast();
  // ID is never set here; the test expects the table to assign one above 3, past the three seeded
  // rows.
  EXPECT_GT(rs->Field("ID")->asInteger(), 3);
  // Changes that are not stored leave nothing behind.
  ASSERT_TRUE(rs->Edit().ok());
  ASSERT_TRUE(rs->SetField("AmountInTank", Value(99)).ok());
  // An Edit followed by Rollback, then an AddNew closed without Update: neither may reach the
  // table.
  rs->Rollback();
  ASSERT_TRUE(rs->AddNew().ok());
  ASSERT_TRUE(rs->SetField("Subject", Value("never")).ok());
  rs->Close();
  conn.Close();
  // Expected row by row: the 'p' Trial 1 row keeps 10, Trial 2 holds the last write 23, the 'q'
  // row keeps 30, and the added row has no amount.
  EXPECT_EQ(db.rows("SELECT AmountInTank FROM datTrialSummary ORDER BY ID"),
            (std::vector<std::vector<std::string>>{{"10"}, {"23"}, {"30"}, {"<null>"}}));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM datTrialSummary WHERE Subject = 'never'").asInteger(),
            0);
}

TEST_F(StoreContract, LookupsIgnoreLetterCaseBeyondAscii) {
  // The stored name uses upper-case letters outside ASCII, and the lookup below uses their
  // lower-case forms.
  db.exec("INSERT INTO datSubject (Subject, Version) VALUES (?, 'A')", {Value("Émile Ørsted")});
  // Read-only access is enough for a lookup.
  Database conn = open(Access::ReadOnly);
  auto rs = conn.OpenRecordset(
      Source::query("select * from datSubject where Subject=?", {Value("émile ørsted")}),
      RecordsetType::Snapshot);
  ASSERT_TRUE(rs.ok()) << rs.error().message;
  EXPECT_EQ(rs->RecordCount(), 1);
}

TEST_F(StoreContract, FailuresCarryTheNumberOfTheirReaction) {
  struct Case {
    const char *name;
    Access access;
    Source source;
    RecordsetType type;
    int number;
  } cases[] = {
      {"missing table", Access::ReadOnly, Source::table("tblNowhere"), RecordsetType::Snapshot,
       errors::NoSuchTable},
      {"missing table, for writing", Access::ReadWrite, Source::table("datNowhere"),
       RecordsetType::Dynaset, errors::NoSuchTable},
      {"missing column", Access::ReadOnly, Source::query("select Nothing from tblSetup"),
       RecordsetType::Snapshot, errors::NoSuchColumn},
      {"syntax", Access::ReadOnly, Source::query("select from where"), RecordsetType::Snapshot,
       errors::SyntaxError},
  };
  // Each case opens its own connection with the access the case names, so a read-only case and a
  // read-write case are tested separately.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Database conn = open(c.access);
    auto rs = conn.OpenRecordset(c.source, c.type);
    ASSERT_FALSE(rs.ok());
    EXPECT_EQ(rs.error().number, c.number) << rs.error().message;
  }
  // A read-only connection accepts the statement text but must refuse the write with the ReadOnly
  // number.
  Database reader = open(Access::ReadOnly);
  auto write = reader.Execute("DELETE FROM datSubject");
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().number, errors::ReadOnly);
  // Opening with a key other than the fixture's password must fail with WrongKey instead of
  // returning a connection.
  auto wrong = Database::Open(db.path(), store::Key("not the password"), Access::ReadWrite);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().number, errors::WrongKey);
}

} // namespace
