// Tests of the server backend's error numbers: which SQLSTATE gets which reaction.
#include "platform/store/PgErrors.h"

#include <gtest/gtest.h>

#include <string>

namespace store::backend::postgresql {
namespace {

TEST(PgErrorsTest, EachServerStateGetsTheNumberOfItsReaction) {
  struct Case {
    const char *state; // null: libpq reported no state
    Phase phase;
    int number;
  };
  const Case cases[] = {
      {nullptr, Phase::Read, errors::ConnectionFailed},
      // Lock conflicts: a busy file while reading, a locked record while writing.
      {"55P03", Phase::Read, errors::FileLocked},
      {"55P03", Phase::Write, errors::RecordLocked},
      {"40001", Phase::Read, errors::FileLocked},
      {"40001", Phase::Write, errors::RecordLocked},
      {"40P01", Phase::Read, errors::FileLocked},
      {"40P01", Phase::Write, errors::RecordLocked},
      {"28P01", Phase::Read, errors::WrongKey},
      {"28000", Phase::Write, errors::WrongKey},
      {"3D000", Phase::Read, errors::FileNotFound},
      {"42P01", Phase::Read, errors::NoSuchTable},
      {"42703", Phase::Write, errors::NoSuchColumn},
      {"42601", Phase::Read, errors::SyntaxError},
      {"25006", Phase::Write, errors::ReadOnly},
      {"42501", Phase::Write, errors::ReadOnly},
      {"53100", Phase::Write, errors::DiskFull},
      // Whole classes.
      {"23505", Phase::Write, errors::Constraint},
      {"23502", Phase::Write, errors::Constraint},
      {"58030", Phase::Write, errors::IoError},
      {"08006", Phase::Read, errors::ConnectionFailed},
      {"08001", Phase::Write, errors::ConnectionFailed},
      {"57P01", Phase::Write, errors::ConnectionFailed},
      {"57P03", Phase::Read, errors::ConnectionFailed},
      // Near misses of the above stay the store's other errors.
      {"57014", Phase::Write, errors::Other}, // a cancelled statement, not a session ended
      {"55000", Phase::Write, errors::Other}, // the class of 55P03, not the lock itself
      {"42P02", Phase::Read, errors::Other},
      {"42000", Phase::Read, errors::Other},
      {"53200", Phase::Write, errors::Other},
      {"22012", Phase::Read, errors::Other},
      {"", Phase::Read, errors::Other},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.state ? c.state : "(no state)") +
                 (c.phase == Phase::Read ? " reading" : " writing"));
    EXPECT_EQ(numberFor(c.state, c.phase), c.number);
  }
}

TEST(PgErrorsTest, AClassIsTheStatesLeadingCharacters) {
  EXPECT_TRUE(classOf("57P01", "57P"));
  EXPECT_TRUE(classOf("23505", "23"));
  EXPECT_FALSE(classOf("57014", "57P"));
  EXPECT_FALSE(classOf("2", "23"));
  EXPECT_FALSE(classOf(nullptr, "23"));
}

// No server listens in a folder that does not exist: the connection fails at once, without a
// state, and its message reads without libpq's line break.
TEST(PgErrorsTest, AServerThatCannotBeReachedIsAFailedConnection) {
  PGconn *pg = PQconnectdb("host=/nonexistent/ventora port=1 connect_timeout=1");
  ASSERT_NE(pg, nullptr);
  ASSERT_NE(PQstatus(pg), CONNECTION_OK);
  const Error e = connectionError(pg);
  EXPECT_EQ(e.number, errors::ConnectionFailed);
  EXPECT_FALSE(e.message.empty());
  EXPECT_NE(e.message.back(), '\n');
  // A statement's error on the broken connection is the connection's failure, whatever else.
  EXPECT_EQ(errorOf(pg, nullptr, Phase::Read).number, errors::ConnectionFailed);
  PQfinish(pg);
}

} // namespace
} // namespace store::backend::postgresql
