// Which visit a hello starts under the settings' link rules.
#include "programs/web/server/Links.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace {

// Four of the Settings fields, all off by default: no study parameter, links not required, no list
// of versions for links, and nothing for the seat to draw from.
struct Rules {
  const char *loginParameter = "";
  bool onlyLinks = false;
  const char *linkVersions = "";
  const char *versions = ""; // the seat draws from these
};

// Each case builds Settings from its rules and passes the hello object to StartFromHello, then
// checks either the login and version it yields or a word of its refusal.
TEST(WebLinks, LinkRules) {
  // 49 ASCII letters plus "é" make 50 characters but 51 UTF-8 bytes, so the "fifty characters"
  // case passing shows the 1-to-50 limit counts characters, not bytes.
  const QString fifty = QString(49, 'a') + QString::fromUtf8("é");
  // Kept in a named string so that the c_str() pointer stored in the cases stays valid for the
  // whole loop.
  const std::string fiftyText = fifty.toStdString();
  const struct {
    const char *name;
    Rules rules;
    // The hello as the page sends it: a "query" object with the link's parameters and, for some
    // cases, a "page" name.
    QJsonObject hello;
    // An empty string is expected when the link gave no login and the visit asks for one itself.
    const char *login;   // expected; nullptr: refused
    // An empty string is expected when no version comes from the link, for example when a seat
    // draws one or chooses its own.
    const char *version; // expected, or a word of the refusal
  } cases[] = {
      {"a link's login and version",
       {},
       {{"query", QJsonObject{{"login", "P1"}, {"version", "B"}}}},
       "P1",
       "B"},
      {"no link: the visit asks", {}, {{"query", QJsonObject{}}}, "", ""},
      {"no query at all", {}, {}, "", ""},
      {"other parameters pass by",
       {},
       {{"query", QJsonObject{{"utm", "x"}, {"login", "P2"}}}},
       "P2",
       ""},
      {"the study's own parameter",
       {"PROLIFIC_PID"},
       {{"query", QJsonObject{{"PROLIFIC_PID", "5f3a"}, {"login", "other"}}}},
       "5f3a",
       ""},
      {"the plain parameter is not the study's",
       {"PROLIFIC_PID"},
       {{"query", QJsonObject{{"login", "other"}}}},
       "",
       ""},
      {"only links, none given", {"", true}, {{"query", QJsonObject{}}}, nullptr, "only through"},
      {"only links, login given", {"", true}, {{"query", QJsonObject{{"login", "P3"}}}}, "P3", ""},
      {"only links leave the demonstration open", {"", true}, {{"page", "demo"}}, "", ""},
      {"a version offered",
       {"", false, "A, B"},
       {{"query", QJsonObject{{"login", "P"}, {"version", "B"}}}},
       "P",
       "B"},
      {"a version not offered",
       {"", false, "A,B"},
       {{"query", QJsonObject{{"login", "P"}, {"version", "C"}}}},
       nullptr,
       "not offered"},
      {"a version not offered, without a login",
       {"", false, "A,B"},
       {{"query", QJsonObject{{"version", "C"}}}},
       nullptr,
       "not offered"},
      {"no version among several",
       {"", false, "A,B"},
       {{"query", QJsonObject{{"login", "P"}}}},
       nullptr,
       "no version"},
      {"the one version offered",
       {"", false, "A"},
       {{"query", QJsonObject{{"login", "P"}}}},
       "P",
       "A"},
      // The visit draws one as a desktop seat does, and records it.
      {"no version among several, on a seat that draws",
       {"", false, "A,B", "A, B"},
       {{"query", QJsonObject{{"login", "P"}}}},
       "P",
       ""},
      {"a link's version still counts on a seat that draws",
       {"", false, "A,B", "A, B"},
       {{"query", QJsonObject{{"login", "P"}, {"version", "C"}}}},
       nullptr,
       "not offered"},
      {"a lab seat chooses its own", {"", false, "A"}, {{"query", QJsonObject{}}}, "", ""},
      {"any version without a list",
       {},
       {{"query", QJsonObject{{"login", "P"}, {"version", "Z"}}}},
       "P",
       "Z"},
      {"fifty characters", {}, {{"query", QJsonObject{{"login", fifty}}}}, fiftyText.c_str(), ""},
      {"fifty-one characters",
       {},
       {{"query", QJsonObject{{"login", fifty + "b"}}}},
       nullptr,
       "1 to 50"},
      {"an empty login", {}, {{"query", QJsonObject{{"login", ""}}}}, nullptr, "1 to 50"},
      {"a line break", {}, {{"query", QJsonObject{{"login", "P\nQ"}}}}, nullptr, "1 to 50"},
      {"a control character",
       {},
       {{"query", QJsonObject{{"login", QString("P") + QChar(0x7f)}}}},
       nullptr,
       "1 to 50"},
      {"a direction override",
       {},
       {{"query", QJsonObject{{"login", QString("P") + QChar(0x202e)}}}},
       nullptr,
       "1 to 50"},
      {"a login that is no text", {}, {{"query", QJsonObject{{"login", 12}}}}, nullptr, "1 to 50"},
      {"a list as the login",
       {},
       {{"query", QJsonObject{{"login", QJsonArray{"a"}}}}},
       nullptr,
       "1 to 50"},
      {"a version with a line break",
       {},
       {{"query", QJsonObject{{"version", "A\r\n"}}}},
       nullptr,
       "1 to 50"},
      {"a query that is no object", {}, {{"query", "login=P"}}, nullptr, "reload"},
      {"no page of the study", {}, {{"page", "admin"}}, nullptr, "not one of"},
  };
  // Every case gets a fresh Settings, so rules from one case cannot carry over into the next.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.LoginParameter = c.rules.loginParameter;
    settings.OnlyLinks = c.rules.onlyLinks;
    // Written as "A, B" in one case and "A,B" in others, so blanks after the commas must not
    // matter.
    settings.LinkVersions = c.rules.linkVersions;
    // With Versions set, a missing link version is allowed, but a link version not in LinkVersions
    // is still refused.
    settings.Versions = c.rules.versions;
    const auto start = web::StartFromHello(settings, c.hello);
    // A null login marks a refusal. The version field then holds a word the refusal message must
    // contain, such as "not offered" or "1 to 50".
    if (!c.login) {
      ASSERT_FALSE(start.ok());
      // Only a fragment is looked for, so the wording around it may change without breaking the
      // case.
      EXPECT_NE(start.error().message.find(c.version), std::string::npos) << start.error().message;
      // A refused case has no value to compare, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(start.ok()) << start.error().message;
    // Both expectations are decoded as UTF-8, so the 50-character login with "é" compares equal to
    // the QString the start holds.
    EXPECT_EQ(start.value().login, QString::fromUtf8(c.login));
    // The "any version without a list" case expects "Z" back, so with LinkVersions empty any link
    // version goes through.
    EXPECT_EQ(start.value().version, QString::fromUtf8(c.version));
  }
}

} // namespace
