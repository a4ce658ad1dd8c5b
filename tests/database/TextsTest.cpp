// The catalogue of participant texts, the rows of tblTexts by language, and the texts of a visit
// with their fallback to English.
#include "database/Configuration.h"
#include "database/Texts.h"
#include "database/VisitTexts.h"
#include "engine/ExperimentSetup.h"
#include "platform/headless/HeadlessUi.h"
#include "platform/support/Utf8.h"
#include "tests/support/TestDatabase.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using testing_support::TestDatabase;

std::set<std::string> listed(const std::string &values) {
  std::set<std::string> out;
  size_t at = 0;
  while (at <= values.size() && !values.empty()) {
    size_t comma = values.find(',', at);
    out.insert(values.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos)
      break;
    at = comma + 1;
  }
  return out;
}

// A translator works from the English and its values: a {…} the English uses but the entry does
// not list would be refused in every translation, and a name given twice would hide one text.
TEST(TextCatalogue, NamesAreUniqueAndEveryValueTheEnglishUsesIsListed) {
  std::set<std::string> names;
  for (const TextEntry &entry : BuiltInTexts()) {
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " is in the catalogue twice";
    const std::set<std::string> values = listed(entry.values);
    const std::string english = entry.english;
    for (size_t open = english.find('{'); open != std::string::npos;
         open = english.find('{', open + 1)) {
      const size_t close = english.find('}', open);
      ASSERT_NE(close, std::string::npos) << entry.name;
      const std::string value = english.substr(open + 1, close - open - 1);
      EXPECT_TRUE(values.count(value)) << entry.name << " uses {" << value << "}";
    }
  }
}

TEST(TextCatalogue, FindsNamesAndTheListsTheyAreNumberedIn) {
  struct Case {
    const char *name;
    const char *found; // null: no entry
  };
  const Case cases[] = {
      {"frmLogin.lblLogin", "frmLogin.lblLogin"},
      {"frmNewSubject.cboMajor.5", "frmNewSubject.cboMajor.5"},
      {"frmNewSubject.cboMajor.40", "frmNewSubject.cboMajor.1"}, // more entries than English has
      {"frmNewSubject.Gender.3", "frmNewSubject.Gender.1"},
      {"Tasks1.Question.5", "Tasks1.Question.1"},
      {"frmNewSubject.cboMajor.0", nullptr},
      {"frmNewSubject.cboMajor.05", nullptr},
      {"frmNewSubject.cboMajor.x", nullptr},
      {"frmLogin.lblLogin.2", nullptr}, // no list
      {"frmLogin.nothing", nullptr},
      {"", nullptr},
  };
  for (const Case &c : cases) {
    const TextEntry *entry = FindTextEntry(c.name);
    EXPECT_EQ(entry ? std::string(entry->name) : std::string("none"),
              c.found ? std::string(c.found) : std::string("none"))
        << c.name;
  }
}

// The English the forms showed before the catalogue, for a few texts whose blanks and
// spellings a careless edit would change.
TEST(TextCatalogue, KeepsTheEnglishByteForByte) {
  const std::pair<const char *, const char *> cases[] = {
      {"frmLogin.lblLogin", "Login: "},
      {"frmTarnwell.lblEmmSug", "Required Values for CO2  Emissions"},
      {"frmInstructions.msgReady",
       "If you have any questions at this point in time please feel free to ask the instructor in "
       "the lab, if not, click the ok button to saving the world from global warming and climate "
       "change! "},
      {"frmNewSubject.Gender.2", "Male"},
      {"Tasks1.QuestionHeading", "Question {Number}"},
  };
  for (const auto &[name, english] : cases) {
    const TextEntry *entry = FindTextEntry(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(std::string(entry->english), english) << name;
  }
}

struct TextRows : ::testing::Test {
  TestDatabase db;
  store::Key key{testing_support::Password};

  store::Database open() {
    auto opened = store::Database::Open(db.path(), key, store::Access::ReadWrite);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().message);
    return std::move(opened.value());
  }
  static std::vector<std::string> names(const std::vector<TextRow> &rows) {
    std::vector<std::string> out;
    for (const auto &row : rows)
      out.push_back(row.language + ":" + row.name + "=" + row.text);
    return out;
  }
};

// A language written again replaces all of its rows, whatever letter case either spelling has;
// the other languages stay; rows come back by language and in the order a participant meets
// the names, a list's entries by number and names the program does not know last.
TEST_F(TextRows, WritingALanguageReplacesItsRowsAndReadingOrdersThemAsTheFormsDo) {
  store::Database database = open();
  ASSERT_TRUE(WriteTextRows(database, {{"de", "Tasks1.Caption", "Fragebogen"},
                                       {"de", "frmLogin.Caption", "Willkommen"},
                                       {"fr", "frmLogin.Caption", "Bienvenue"}})
                  .ok());
  ASSERT_TRUE(WriteTextRows(database, {{"DE", "frmNewSubject.cboMajor.10", "Zehn"},
                                       {"DE", "zz.unknown", "?"},
                                       {"DE", "frmNewSubject.cboMajor.2", "Zwei"},
                                       {"DE", "frmNewSubject.cboMajor.30", "Dreissig"},
                                       {"DE", "frmLogin.lblLogin", "Anmeldung: "}})
                  .ok());

  auto german = ReadTextRows(database, "de");
  ASSERT_TRUE(german.ok()) << german.error().message;
  EXPECT_EQ(names(german.value()), (std::vector<std::string>{
                                       "DE:frmLogin.lblLogin=Anmeldung: ",
                                       "DE:frmNewSubject.cboMajor.2=Zwei",
                                       "DE:frmNewSubject.cboMajor.10=Zehn",
                                       "DE:frmNewSubject.cboMajor.30=Dreissig",
                                       "DE:zz.unknown=?",
                                   }));
  auto every = ReadTextRows(database, "");
  ASSERT_TRUE(every.ok());
  ASSERT_EQ(every->size(), 6u);
  EXPECT_EQ(every->back().language + ":" + every->back().text, "fr:Bienvenue");
  auto none = ReadTextRows(database, "it");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// A name given twice in one language is refused before anything is written.
TEST_F(TextRows, ANameGivenTwiceInALanguageIsRefusedAndNothingChanges) {
  store::Database database = open();
  ASSERT_TRUE(WriteTextRows(database, {{"de", "frmLogin.Caption", "Willkommen"}}).ok());
  auto written = WriteTextRows(database, {{"de", "frmLogin.lblLogin", "Anmeldung: "},
                                          {"fr", "frmLogin.lblLogin", "Connexion : "},
                                          {"DE", "frmLogin.lblLogin", "Benutzer: "}});
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().message.find("frmLogin.lblLogin twice"), std::string::npos)
      << written.error().message;
  auto every = ReadTextRows(database, "");
  ASSERT_TRUE(every.ok());
  EXPECT_EQ(names(every.value()), (std::vector<std::string>{"de:frmLogin.Caption=Willkommen"}));
}

struct VisitTextsTest : ::testing::Test {
  headless::HeadlessUi ui;
  void SetUp() override { testing_support::ResetProgram(); }
  void TearDown() override { UseTexts("", {}); }
};

TEST_F(VisitTextsTest, ALanguageReplacesTheNamesItGivesAndEveryOtherNameStaysEnglish) {
  UseTexts("xx", {{"frmLogin.Caption", "Hallo"},
                  {"frmNewSubject.cboRace.2", "B"},
                  {"frmNewSubject.cboRace.1", "A"},
                  {"frmNewSubject.cboRace.7", "C"},
                  {"frmNewSubject.Caption", "Angaben {Login} ({Unknown}) {Login"},
                  {"no.such.name", "kept"}});
  struct Case {
    std::string shown, expected;
  };
  const Case cases[] = {
      {Text("frmLogin.Caption"), "Hallo"},
      {Text("frmLogin.cmdQuit"), "Quit"}, // not given: English
      {Text("frmLogin.msgContinue", {{"Trial", 4}}), "Continue with Trial #4"},
      {Text("frmNewSubject.Caption", {{"Login", "p1"}}), "Angaben p1 ({Unknown}) {Login"},
      {Text("no.such.name"), "kept"},
      {Text("frmNowhere.lblNothing"), "frmNowhere.lblNothing"}, // shows where it belongs
      // Numbers as the forms have always written them.
      {Text("modSetup.msgEarnings", {{"Amount", 12.5}}).substr(0, 42),
       "The game is over and you have earned 12.5 "},
      // The first entry of a list is no default of its other entries.
      {Text("frmNewSubject.cboMajor.40"), "frmNewSubject.cboMajor.40"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.shown, c.expected);
  // The language's own list, by number with its gaps closed; a list it lacks stays English.
  EXPECT_EQ(TextList("frmNewSubject.cboRace"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(TextList("frmNewSubject.Gender"), (std::vector<std::string>{"Female", "Male"}));
  EXPECT_EQ(TextList("frmNewSubject.cboEducation").size(), 5u);
}

// The login is shown before a version is chosen: the seat's versions decide its language when
// they agree on one.
TEST_F(VisitTextsTest, TheLoginSpeaksTheLanguageTheSeatsVersionsShare) {
  TestDatabase db;
  db.exec("UPDATE tblSetup SET Language = 'de' WHERE Version IN ('A', 'B')");
  db.exec("UPDATE tblSetup SET Language = 'DE' WHERE Version = 'C'");
  db.exec("UPDATE tblSetup SET Language = 'fr' WHERE Version = 'D'");
  struct Case {
    std::vector<std::string> versions;
    std::string language;
  };
  const Case cases[] = {
      {{}, ""},
      {{"A"}, "de"},
      {{"a", "B", "C"}, "de"}, // versions and languages compare without letter case
      {{"A", "D"}, ""},        // two languages: English
      {{"A", "TimeDriven"}, ""},
      {{"NoSuchVersion"}, ""},
  };
  for (const Case &c : cases) {
    std::string joined;
    for (const auto &v : c.versions)
      joined += v + " ";
    EXPECT_TRUE(utf8::sameIgnoringCase(LoginLanguage(c.versions), c.language)) << joined;
  }
}

// A database made before the Language column plays every version in English.
TEST_F(VisitTextsTest, ADatabaseWithoutTheLanguageColumnPlaysInEnglish) {
  TestDatabase db;
  db.exec("UPDATE tblSetup SET Language = 'de'");
  db.exec("INSERT INTO tblTexts (Language, Name, Text) VALUES ('de', 'frmLogin.Caption', 'Hallo')");
  // The table as it was before the column (the file's SQLite has no DROP COLUMN).
  std::string columns;
  for (const auto &column : db.columns("tblSetup"))
    if (!utf8::sameIgnoringCase(column, "Language"))
      columns += (columns.empty() ? "" : ", ") + column;
  db.exec("CREATE TABLE older AS SELECT " + columns + " FROM tblSetup");
  db.exec("DROP TABLE tblSetup");
  db.exec("ALTER TABLE older RENAME TO tblSetup");
  Version() = "A";
  auto read = ReadVersionConfiguration();
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(::Setup().Language, "");
  EXPECT_EQ(TextLanguage(), "");
  EXPECT_EQ(Text("frmLogin.Caption"), "Welcome");
  EXPECT_EQ(LoginLanguage({"A", "B"}), "");
}

TEST_F(VisitTextsTest, TheVersionsLanguageIsLoadedWithItsConfiguration) {
  TestDatabase db;
  db.exec("UPDATE tblSetup SET Language = 'De' WHERE Version = 'B'");
  db.exec("INSERT INTO tblTexts (Language, Name, Text) VALUES ('de', 'frmLogin.Caption', "
          "'Hallo'), ('fr', 'frmLogin.Caption', 'Bonjour'), ('DE', 'Tasks1.Caption', 'Fragen')");
  for (const char *version : {"B", "A"}) {
    Version() = version;
    auto read = ReadVersionConfiguration();
    ASSERT_TRUE(read.ok()) << read.error().message;
    const bool german = std::string(version) == "B";
    EXPECT_EQ(Text("frmLogin.Caption"), german ? "Hallo" : "Welcome") << version;
    EXPECT_EQ(Text("Tasks1.Caption"), german ? "Fragen" : "Department Store Task Questionnaire")
        << version;
  }
}

} // namespace
