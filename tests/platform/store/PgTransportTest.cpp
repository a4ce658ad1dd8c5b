// The TLS rule of every server connection: which sslmode a location is connected with, or why
// it is refused, read as libpq reads the location and the environment.
#include "platform/store/PgTransport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace store::backend::postgresql {
namespace {

// The environment libpq reads, set for one case and put back afterwards.
class Environment {
public:
  explicit Environment(const std::map<std::string, std::string> &values) {
    for (const char *name : {"PGHOST", "PGHOSTADDR", "PGSSLMODE", "PGSERVICE"}) {
      const char *old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      const auto it = values.find(name);
      if (it == values.end())
        unsetenv(name);
      else
        setenv(name, it->second.c_str(), 1);
    }
  }
  ~Environment() {
    for (const auto &[name, value] : saved_)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
  }

private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(PgTransportTest, AConnectionOffThisMachineIsEncryptedUnlessPlainTextIsAllowed) {
  constexpr const char *Refused = "refused";
  struct Case {
    const char *location;
    std::map<std::string, std::string> environment;
    bool allowPlaintext;
    const char *sslmode; // "": libpq's own choice; Refused: no connection
    const char *says = "";
  } cases[] = {
      // This machine: a socket, localhost and the loopback stay as libpq makes them.
      {"postgresql:///lab", {}, false, ""},
      {"postgresql:///lab?host=/run/postgresql&sslmode=disable", {}, false, ""},
      {"postgresql://localhost/lab?sslmode=disable", {}, false, ""},
      {"postgresql://LOCALHOST:5433/lab", {}, false, ""},
      {"postgresql://127.0.0.1/lab?sslmode=prefer", {}, false, ""},
      {"postgresql://127.45.6.7/lab", {}, false, ""},
      {"postgresql://[::1]/lab?sslmode=allow", {}, false, ""},
      {"host=/tmp sslmode=disable dbname=lab", {}, false, ""},
      {"postgresql:///lab", {{"PGHOST", "localhost"}, {"PGSSLMODE", "disable"}}, false, ""},
      // Another computer: verify-full unless something else is asked for.
      {"postgresql://lab-server/ventora", {}, false, "verify-full"},
      {"postgresql://192.0.2.10/ventora", {}, false, "verify-full"},
      {"postgresql://lab-server/ventora?sslmode=require", {}, false, "require"},
      {"postgresql://lab-server/ventora?sslmode=verify-ca", {}, false, "verify-ca"},
      {"postgresql://lab-server/ventora?sslmode=disable",
       {},
       false,
       Refused,
       "sslmode=disable (from the server's address)"},
      {"postgresql://lab-server/ventora?sslmode=allow", {}, false, Refused, "sslmode=allow"},
      {"postgresql://lab-server/ventora?sslmode=prefer", {}, false, Refused, "AllowPlaintext"},
      {"postgresql://lab-server/ventora?sslmode=disable", {}, true, "disable"},
      {"postgresql://lab-server/ventora", {}, true, "verify-full"},
      // Percent-escapes and keyword forms are read as libpq reads them.
      {"postgresql://lab-server/ventora?%73slmode=disable", {}, false, Refused, "sslmode=disable"},
      {"postgresql:///ventora?host=lab-server&sslmode=disable", {}, false, Refused, "lab-server"},
      {"postgresql:///ventora?host=%6cab-server", {}, false, "verify-full"},
      {"host=lab-server dbname=ventora sslmode=disable", {}, false, Refused, "lab-server"},
      // A hostaddr is where the connection goes, whatever host names the certificate.
      {"postgresql://localhost/ventora?hostaddr=192.0.2.10&sslmode=disable",
       {},
       false,
       Refused,
       "192.0.2.10"},
      {"postgresql://lab-server/ventora?hostaddr=127.0.0.1&sslmode=disable", {}, false, ""},
      // Any one of several hosts off this machine is enough.
      {"postgresql://localhost,lab-server/ventora?sslmode=prefer",
       {},
       false,
       Refused,
       "lab-server"},
      {"postgresql://localhost,lab-server/ventora", {}, false, "verify-full"},
      {"host=/tmp,127.0.0.1 dbname=ventora sslmode=disable", {}, false, ""},
      // The environment fills in what the location leaves out, and falls under the same rule.
      {"postgresql:///ventora", {{"PGHOST", "lab-server"}}, false, "verify-full"},
      {"postgresql:///ventora",
       {{"PGHOST", "lab-server"}, {"PGSSLMODE", "disable"}},
       false,
       Refused,
       "PGSSLMODE"},
      {"postgresql:///ventora",
       {{"PGHOSTADDR", "192.0.2.10"}, {"PGSSLMODE", "prefer"}},
       false,
       Refused,
       "192.0.2.10"},
      {"postgresql://lab-server/ventora", {{"PGSSLMODE", "require"}}, false, "require"},
      {"postgresql://lab-server/ventora?sslmode=verify-full",
       {{"PGSSLMODE", "disable"}},
       false,
       "verify-full"},
      {"postgresql://lab-server/ventora", {{"PGSSLMODE", "disable"}}, true, "disable"},
      // The location's own host wins over PGHOST, as in libpq.
      {"postgresql://localhost/ventora?sslmode=disable", {{"PGHOST", "lab-server"}}, false, ""},
      // A service's file could name any host and sslmode.
      {"postgresql:///ventora?service=lab", {}, false, Refused, "service"},
      {"postgresql:///ventora", {{"PGSERVICE", "lab"}}, true, Refused, "service"},
      {"postgresql://lab-server:notaport:/x?=", {}, false, Refused, "cannot be read"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.location) + (c.allowPlaintext ? " (plain text allowed)" : ""));
    const Environment environment(c.environment);
    const auto mode = sslmodeFor(c.location, c.allowPlaintext);
    if (std::string(c.sslmode) == Refused) {
      ASSERT_FALSE(mode.ok()) << mode.value();
      EXPECT_NE(mode.error().message.find(c.says), std::string::npos) << mode.error().message;
    } else {
      ASSERT_TRUE(mode.ok()) << mode.error().message;
      EXPECT_EQ(mode.value(), c.sslmode);
    }
  }
}

TEST(PgTransportTest, TheLoginPartsAndAPasswordAreFoundHoweverTheyAreWritten) {
  struct Case {
    const char *location;
    bool password;
    const char *host, *port, *user;
  } cases[] = {
      {"postgresql://seat01@lab-server:5433/ventora", false, "lab-server", "5433", "seat01"},
      {"postgresql://seat01:secret@lab-server/ventora", true, "lab-server", "", "seat01"},
      {"postgresql://lab-server/ventora?password=secret", true, "lab-server", "", ""},
      {"postgresql://lab-server/ventora?%70assword=secret", true, "lab-server", "", ""},
      {"postgresql://lab-server/ventora?user=seat01&pass%77ord=", true, "lab-server", "", "seat01"},
      {"postgresql:///ventora?host=%2Ftmp&user=s%65at01&port=5433", false, "/tmp", "5433",
       "seat01"},
      {"host=lab-server password=secret dbname=ventora", true, "lab-server", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.location);
    auto address = readAddress(c.location);
    ASSERT_TRUE(address.ok()) << address.error().message;
    EXPECT_EQ(address->password, c.password);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->user, c.user);
  }
}

} // namespace
} // namespace store::backend::postgresql
