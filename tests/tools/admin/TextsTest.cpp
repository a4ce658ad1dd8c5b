// ventora-admin texts and check's text warnings, run as processes on a database of the sample
// configuration (on a server as well: admin_texts_tests.OnServer).
#include "database/Schema.h"
#include "database/Settings.h"
#include "database/Texts.h"
#include "platform/store/Store.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testing_support::ReadWholeFile;
using testing_support::ShellQuoted;

// Runs the admin tool as a child process and checks its exit status, its output and the rows it
// leaves in tblTexts. The fixture writes a settings file in SetUp, and every run passes it with
// --settings unless a test gives its own. admin() sends stdin from /dev/null and redirects stdout
// and stderr into files in the database folder, then reads them back. Import tests compare
// stored() before and after, so a refused file must leave the table exactly as it was. The check
// tests reload one baseline of texts into every case, and the init tests run only on file
// databases.
void write(const fs::path &path, const std::string &text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Lowercases a copy one byte at a time. The cast to unsigned char keeps bytes of 0x80 and above
// out of the negative range, where std::tolower is undefined. Here it only has to match the column
// name, so "Language" becomes "language".
std::string lowered(std::string s) {
  for (auto &c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Substring test. An empty part is always found, so every fragment the tests pass is non-empty.
bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Splits on '\n' with getline, so a final newline adds no empty element: "a\nb\n" gives 2 lines. A
// "\r" before the newline stays at the end of its line. The result is used to count the lines of
// an error message.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// The tool run on the test's database, a file or a server's, through a settings file that
// opens it.
class Texts : public testing::Test {
protected:
  // Every admin() call without its own settings uses the file written here. ASSERT_TRUE in SetUp
  // ends the test before any run if the file cannot be written.
  void SetUp() override {
    folder_ = db.folder();
    settings_ = folder_ + "/" + SettingsFileName;
    Settings s;
    s.DatabasePassword = testing_support::Password;
    if (testing_support::OnServer())
      s.Database = db.path(); // the tool takes a server's password only from its own settings
    ASSERT_TRUE(WriteSettings(settings_, s).ok());
    fs::permissions(settings_, fs::perms::owner_read | fs::perms::owner_write);
  }

  // code stays -1 when the process did not exit normally, for example when a signal killed it, so
  // such a run never matches an expected 0, 1 or 2.
  struct Run {
    int code = -1;
    std::string out, err;
  };

  // The command first changes into the database folder, so relative operands such as "in" or
  // "first" and both redirections resolve there. args is not quoted, so callers can pass several
  // words and must quote values themselves. Each run overwrites the stdout and stderr files of the
  // previous one.
  Run admin(const std::string &args, const std::string &settings = "") {
    const std::string command = "cd " + ShellQuoted(folder_) + " && " + ShellQuoted(ADMIN_PATH) +
                                " --settings " +
                                ShellQuoted(settings.empty() ? settings_ : settings) + " " + args +
                                " </dev/null >stdout 2>stderr";
    // std::system returns a wait status. WIFEXITED and WEXITSTATUS turn it into the tool's exit
    // code, and any other ending becomes -1.
    const int status = std::system(command.c_str());
    Run r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadWholeFile(folder_ + "/stdout");
    r.err = ReadWholeFile(folder_ + "/stderr");
    return r;
  }
  // Gives the database option with its quoted path: "--server <path>" when the tests run on a
  // server, "--db <path>" for a file.
  std::string where() const {
    return (testing_support::OnServer() ? "--server " : "--db ") + ShellQuoted(db.path());
  }
  // Resolves against the same folder the tool is started in, so at("first/texts.csv") is the file
  // that "texts export ... first" writes.
  fs::path at(const std::string &relative) const { return fs::path(folder_) / relative; }

  // The order by Language and Name makes two reads of the same rows compare equal whatever order
  // they were inserted in.
  std::vector<std::vector<std::string>> stored() {
    return db.rows("select Language, Name, Text from tblTexts order by Language, Name");
  }

  // Import takes a folder and reads texts.csv inside it, so the shipped German is copied into the
  // folder "shipped" under that name.
  void importShipped() {
    write(at("shipped/texts.csv"), ReadWholeFile(SHIPPED_GERMAN));
    Run r = admin("texts import " + where() + " shipped");
    ASSERT_EQ(r.code, 0) << r.err;
  }

  testing_support::TestDatabase db;
  std::string folder_;
  std::string settings_;
};

const std::string Header = "Language,Name,English,Text\r\n";

TEST_F(Texts, TheShippedGermanComesBackByteForByteAndAgainAfterASecondRoundTrip) {
  importShipped();
  const auto rows = stored();
  ASSERT_FALSE(rows.empty());

  Run exported = admin("texts export " + where() + " --language de first");
  ASSERT_EQ(exported.code, 0) << exported.err;
  // The shipped file is what the tool writes: a translator's edit of it changes only its cells.
  EXPECT_TRUE(ReadWholeFile(at("first/texts.csv")) == ReadWholeFile(SHIPPED_GERMAN));

  // A second round trip, import of the exported file and then a new export, must give the same
  // file and the same rows. So an import followed by an export changes nothing.
  ASSERT_EQ(admin("texts import " + where() + " first").code, 0);
  ASSERT_EQ(admin("texts export " + where() + " --language de second").code, 0);
  EXPECT_TRUE(ReadWholeFile(at("second/texts.csv")) == ReadWholeFile(at("first/texts.csv")));
  EXPECT_EQ(stored(), rows);
}

TEST_F(Texts, CellsACarelessFormatWouldLoseComeBackUnchanged) {
  // Each text tests one kind of cell a CSV writer or reader could alter: quotes inside the text,
  // outer blanks, a leading apostrophe, an empty cell, a leading = or -, an embedded CRLF, and
  // characters outside ASCII.
  const std::pair<const char *, const char *> texts[] = {
      {"frmLogin.Caption", "Willkommen, \"Gast\""},
      {"frmLogin.lblLogin", " Kennung: "},                       // blanks at both ends
      {"frmLogin.cmdStart", "'Start'"},                          // a first apostrophe
      {"frmLogin.cmdQuit", ""},                                  // the empty text, not English
      {"frmLogin.lblNoVersions", "=1+1 und -5"},                 // looks like a formula
      {"frmLogin.msgChooseVersion", "Zeile eins\r\nZeile zwei"}, // a line break in the cell
      {"frmNewSubject.Caption", "Größe „{Login}“ µ CO₂"},
  };
  // Rows go in directly with bound parameters, not through an import, so the first export is the
  // first time the tool handles them.
  for (const auto &[name, text] : texts)
    db.exec("insert into tblTexts (Language, Name, Text) values ('de', ?, ?)",
            {store::Value(name), store::Value(text)});
  const auto rows = stored();

  ASSERT_EQ(admin("texts export " + where() + " --language de first").code, 0);
  const std::string first = ReadWholeFile(at("first/texts.csv"));
  // Emptying the table first means every row that stored() shows afterwards came from the exported
  // file.
  db.exec("delete from tblTexts");
  Run imported = admin("texts import " + where() + " first");
  ASSERT_EQ(imported.code, 0) << imported.err;
  EXPECT_EQ(stored(), rows);
  ASSERT_EQ(admin("texts export " + where() + " --language de second").code, 0);
  EXPECT_TRUE(ReadWholeFile(at("second/texts.csv")) == first);
}

// Every fault of a file refuses the whole file, names the file, the line and the text, and
// leaves the stored texts as they were.
TEST_F(Texts, FaultyFilesAreRefusedWholeNamingTheLineAndTheName) {
  db.exec("insert into tblTexts (Language, Name, Text) values ('de', 'frmLogin.Caption', 'Hallo')");
  // The Hallo row is the state every refused case must leave unchanged.
  const auto before = stored();
  // A valid row put before the faulty ones shows that one fault rejects the valid rows too, and it
  // moves the fault to a later line number.
  const std::string good = "de,frmLogin.cmdStart,Start,Starten\r\n";
  const struct {
    const char *what;
    std::string file;
    std::vector<std::string> says;
  } cases[] = {
      {"an unknown name",
       Header + good + "de,frmLogin.lblNothing,,Text\r\n",
       {"texts.csv, line 3 (frmLogin.lblNothing): the program has no text of that name"}},
      {"a name in the wrong letter case",
       Header + "de,frmlogin.caption,,Hallo\r\n",
       {"line 2 (frmlogin.caption): the program has no text"}},
      {"a name twice",
       Header + good + "de,frmLogin.cmdQuit,,Ende\r\n" + good,
       {"line 4 (frmLogin.cmdStart): the text is there twice for the language de, first on "
        "line 2"}},
      {"a name twice, the language in two spellings",
       Header + good + "DE,frmLogin.cmdStart,,Los\r\n",
       {"line 3 (frmLogin.cmdStart): the text is there twice"}},
      {"a value the text does not know",
       Header + "de,frmLogin.msgNoSuchVersion,,Keine Version {Versoin}\r\n",
       {"line 2 (frmLogin.msgNoSuchVersion): {Versoin} is not a value this text knows; it knows "
        "{Version}"}},
      {"a value with a blank inside its braces",
       Header + "de,frmInstructions.lblPara9,,zwischen {Goal Lower} und {GoalUpper}\r\n",
       {"line 2 (frmInstructions.lblPara9): {Goal Lower} is not a value this text knows"}},
      {"a value in a text that knows none",
       Header + "de,frmLogin.Caption,,Hallo {Login}\r\n",
       {"line 2 (frmLogin.Caption): {Login} is not a value this text knows; it knows none"}},
      {"a fault after a cell of three lines",
       Header + "de,frmLogin.msgChooseVersion,,\"eins\r\nzwei\r\ndrei\"\r\nde,frmLogin.Nope,,x\r\n",
       {"line 5 (frmLogin.Nope)"}},
      {"every fault at once",
       Header + "de,frmLogin.Nope,,x\r\n" + good + "de,frmLogin.Caption,,{Who}\r\n",
       {"line 2 (frmLogin.Nope)", "line 4 (frmLogin.Caption): {Who}"}},
      {"an empty language",
       Header + ",frmLogin.cmdStart,,Starten\r\n",
       {"line 2 (frmLogin.cmdStart): the Language \"\" is empty"}},
      {"a language that is no tag",
       Header + "de DE,frmLogin.cmdStart,,Starten\r\n",
       {"line 2 (frmLogin.cmdStart): the Language \"de DE\" is no language tag"}},
      {"an empty name", Header + "de,,,Starten\r\n", {"line 2: the Name is empty"}},
      {"a row of three cells",
       Header + "de,frmLogin.cmdStart,Starten\r\n",
       {"line 2: 3 cells, but the first line names 4"}},
      {"text that is not UTF-8",
       Header + "de,frmLogin.cmdStart,,Gr\xf6\xdf"
                "e\r\n",
       {"line 2 (frmLogin.cmdStart): the Text is not UTF-8"}},
      {"no Text column",
       "Language,Name,English\r\nde,frmLogin.cmdStart,Start\r\n",
       {"texts.csv: the column Text is missing"}},
      {"a column of another file",
       "Language,Name,Text,Comment\r\nde,frmLogin.cmdStart,Los,x\r\n",
       {"the column \"Comment\" is not one of a texts file's"}},
      {"a spreadsheet's semicolons",
       "Language;Name;English;Text\r\nde;frmLogin.Caption;;Hallo\r\n",
       {"texts.csv: the columns are separated by semicolons"}},
      {"a column twice",
       "Language,Name,Text,text\r\nde,frmLogin.cmdStart,Los,x\r\n",
       {"the column Text is there twice"}},
      {"a quote left open", Header + "de,frmLogin.cmdStart,,\"Starten\r\n", {"texts.csv"}},
      {"an empty file", "", {"texts.csv: the file is empty"}},
      {"no rows", Header, {"texts.csv: the file has no rows"}},
  };
  // The same file is overwritten for each case. Every case must exit with status 1, print every
  // fragment and "nothing imported", and leave the table as before, so no case depends on the one
  // before it.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write(at("in/texts.csv"), c.file);
    Run r = admin("texts import " + where() + " in");
    EXPECT_EQ(r.code, 1) << r.out;
    for (const auto &part : c.says)
      EXPECT_TRUE(contains(r.err, part)) << r.err;
    EXPECT_TRUE(contains(r.err, "nothing imported")) << r.err;
    EXPECT_EQ(stored(), before);
  }

  // With texts.csv removed, the folder alone is not enough. The message names the path relative to
  // the folder the tool runs in.
  fs::remove(at("in/texts.csv"));
  Run missing = admin("texts import " + where() + " in");
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(contains(missing.err, "cannot read in/texts.csv")) << missing.err;
}

TEST_F(Texts, AnEmptyTextFallsBackAndAFileOfOnlyEmptyTextsClearsItsLanguage) {
  db.exec("insert into tblTexts (Language, Name, Text) values ('fr', 'frmLogin.Caption', "
          "'Bienvenue'), ('DE', 'frmLogin.cmdQuit', 'Ende')");
  // "de" is the language "DE" already has: its rows go, whatever their spelling.
  write(at("in/texts.csv"),
        Header + "de,frmLogin.Caption,Welcome,Willkommen\r\nde,frmLogin.cmdStart,Start,\r\n");
  // The import replaces only the file's language. The 'DE' row for cmdQuit goes because its
  // language matches "de" in another case, while the 'fr' row stays.
  Run r = admin("texts import " + where() + " in");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Imported 1 text of de")) << r.out;
  EXPECT_TRUE(contains(r.out, "1 row with an empty Text left out")) << r.out;
  // No row of tblSetup has the Language de in this test, hence the note.
  EXPECT_TRUE(contains(r.out, "No version has the Language de yet")) << r.out;
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(stored(), (Rows{{"de", "frmLogin.Caption", "Willkommen"},
                            {"fr", "frmLogin.Caption", "Bienvenue"}}));

  // Every Text is empty this time, so nothing of de is imported and its earlier Willkommen row is
  // removed too.
  write(at("in/texts.csv"),
        Header + "de,frmLogin.Caption,Welcome,\r\nde,frmLogin.cmdStart,Start,\r\n");
  ASSERT_EQ(admin("texts import " + where() + " in").code, 0);
  EXPECT_EQ(stored(), (Rows{{"fr", "frmLogin.Caption", "Bienvenue"}}));
  Run listed = admin("texts list " + where());
  // After that import only fr remains, so the list has no line for de.
  EXPECT_TRUE(contains(listed.out, "fr: 1 text; versions: none")) << listed.out;
  EXPECT_FALSE(contains(listed.out, "de:")) << listed.out;
}

TEST_F(Texts, TheExportPutsALongerListInPlaceAndRowsTheProgramDoesNotKnowLast) {
  db.exec("insert into tblTexts (Language, Name, Text) values ('de', 'frmNewSubject.Gender.1', "
          "'weiblich'), ('de', 'frmNewSubject.Gender.3', 'divers'), ('de', 'frmGone.lblOld', "
          "'alt'), ('fr', 'frmLogin.Caption', 'Bienvenue')");
  // Giving versions A and B the language de puts them in the list below and stops the later import
  // from reporting that no version has de.
  db.exec("update tblSetup set Language = 'de' where Version in ('A', 'B')");
  Run r = admin("texts export " + where() + " --language de out");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "1 row the program does not know")) << r.out;
  const std::string file = ReadWholeFile(at("out/texts.csv"));
  // The stored rows are Gender.1 and Gender.3. The export fills in Gender.2 with its English
  // "Male" and an empty Text. Gender.3 has an empty English cell yet stays in the list before
  // cboMajor and is not counted as unknown.
  const size_t second = file.find("de,frmNewSubject.Gender.2,Male,\r\n");
  const size_t third = file.find("de,frmNewSubject.Gender.3,,divers\r\n");
  const size_t major = file.find("de,frmNewSubject.cboMajor,");
  ASSERT_NE(second, std::string::npos) << file;
  EXPECT_TRUE(second < third && third < major) << file;
  // rfind equal to the size minus the length of last shows that the unknown row is the file's
  // final line.
  const std::string last = "\r\nde,frmGone.lblOld,,alt\r\n";
  EXPECT_EQ(file.rfind(last), file.size() - last.size()) << file;
  // --language de leaves out the fr row.
  EXPECT_FALSE(contains(file, "Bienvenue"));

  Run listed = admin("texts list " + where());
  EXPECT_TRUE(contains(listed.out, "de: 2 texts and 1 row the program does not know; versions: "
                                   "A, B"))
      << listed.out;

  // The translator sees the unknown row and must empty it; the import drops it then.
  Run refused = admin("texts import " + where() + " out");
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(contains(refused.err, "(frmGone.lblOld): the program has no text")) << refused.err;
  std::string edited = file;
  // 22 is the length of "de,frmGone.lblOld,,alt": 2 for de, 1 comma, 14 for the name, 2 commas and
  // 3 for alt. The replacement keeps the row and empties its Text.
  edited.replace(edited.find("de,frmGone.lblOld,,alt"), 22, "de,frmGone.lblOld,,");
  write(at("out/texts.csv"), edited);
  Run imported = admin("texts import " + where() + " out");
  ASSERT_EQ(imported.code, 0) << imported.err;
  // A and B use de now, so no note may appear.
  EXPECT_FALSE(contains(imported.out, "No version has")) << "A and B have it" << imported.out;
  // The emptied unknown row is dropped, while the longer list entry Gender.3 is kept with its
  // text.
  EXPECT_EQ(db.scalar("select count(*) from tblTexts where Name = 'frmGone.lblOld'"),
            store::Value(0));
  EXPECT_EQ(db.scalar("select Text from tblTexts where Name = 'frmNewSubject.Gender.3'"),
            store::Value("divers"));
}

TEST_F(Texts, MistakenCommandLinesEndWithStatusTwoAndWriteNothing) {
  const char *const mistakes[] = {
      "texts",
      "texts frob out",
      "texts export out",                     // which language?
      "texts export --language 'd e' out",    // no tag
      "texts export --language de",           // no folder
      "texts import",                         // no folder
      "texts import --language de out",       // the file names its language
      "texts list out",                       // list takes no folder
      "texts export --language de out extra", // one operand too many
  };
  for (const char *args : mistakes) {
    SCOPED_TRACE(args);
    // where() comes after each mistaken command line, so the database itself is valid and only the
    // command line is at fault.
    Run r = admin(std::string(args) + " " + where());
    EXPECT_EQ(r.code, 2) << r.err;
    // Exactly one line on stderr: the tool stops at the first usage error and prints a single
    // line.
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    // "out" is the only folder any of these command lines names, so its absence shows that nothing
    // was written.
    EXPECT_FALSE(fs::exists(at("out")));
  }
}

// check's text warnings leave the exit status 0; each case sets the versions up, then names
// what check must say and what it must not.
TEST_F(Texts, CheckWarnsAboutTheTextsOfEachVersionsLanguage) {
  importShipped();
  const auto baseline = stored();
  // sql runs after the reset, versions are the operands for check, and says and saysNot are
  // searched for in stdout. In the case "a language with few texts", 3 fewer texts are missing
  // than the program has: Caption and Gender.1 are given, and the rest of a list the language
  // gives is not counted.
  const struct {
    const char *what;
    std::vector<std::string> sql;
    const char *versions;
    std::vector<std::string> says, saysNot;
  } cases[] = {
      {"German as shipped, the goal as shipped",
       {"update tblSetup set Language = 'de' where Version = 'A'"},
       "A",
       {},
       {"warning"}},
      {"another goal in German",
       {"update tblSetup set Language = 'DE', GoalLinePoisition = 900 where Version = 'A'"},
       "A",
       {"warning: version A: the text frmInstructions.lblPara17 (language de) states 938 (the "
        "version's goal is 900); write {Goal} for 938 in it",
        "warning: version A: the text Tasks1.Question.3 (language de) states 938 (the version's "
        "goal is 900); write {Goal} for 938 in it"},
       // The German fills these from the version's numbers.
       {"lblPara9", "lblPara16", "GoalToolTip"}},
      {"another band in German, stated literally where no value can show it",
       {"update tblSetup set Language = 'de', LowerBoundFromGoal = 8 where Version = 'A'",
        "update tblTexts set Text = 'Zwischen 923 GtC und 953 GtC.' where Name in "
        "('frmTarnwell.GoalToolTip', 'frmNewSubject.lblParty')"},
       "A",
       {"warning: version A: the text frmTarnwell.GoalToolTip (language de) states 923 (the "
        "version's lower edge of the goal band is 930); write {GoalLower} for 923 in it",
        "warning: version A: the text frmNewSubject.lblParty (language de) states 923 (the "
        "version's lower edge of the goal band is 930); write 930 for 923 in it"},
       {"953", "938"}},
      {"only the upper edge moved, in English",
       {"update tblSetup set UpperBoundFromGoal = 20 where Version = 'B'"},
       "B",
       {"warning: version B: the text frmTarnwell.GoalToolTip (English) states 953 (the version's "
        "upper edge of the goal band is 958); write {GoalUpper} for 953 in a language of the "
        "version's "
        "own"},
       {"923", "938", "version A"}},
      {"numbers that only contain the goal",
       {"update tblSetup set Language = 'de', GoalLinePoisition = 900 where Version = 'A'",
        "update tblTexts set Text = 'Im Jahr 1938 waren es 9380, 938,5 oder 938.5 GtC.' where "
        "Name = 'frmInstructions.lblPara17'",
        "update tblTexts set Text = 'Das Ziel ist 938.' where Name = 'frmInstructions.lblPara16'"},
       "A",
       {"the text frmInstructions.lblPara16 (language de) states 938"},
       {"lblPara17"}},
      {"a language without texts",
       {"update tblSetup set Language = 'fr' where Version = 'C'"},
       "C",
       {"warning: version C: its Language \"fr\" has no texts in tblTexts, so every text shows in "
        "English"},
       {"language de"}},
      {"a language with few texts",
       {"update tblSetup set Language = 'it' where Version = 'D'",
        "insert into tblTexts (Language, Name, Text) values ('it', 'frmLogin.Caption', "
        "'Benvenuto'), ('it', 'frmNewSubject.Gender.1', 'femmina')"},
       "D",
       {"warning: language it (version D): " + std::to_string(BuiltInTexts().size() - 3) + " of " +
        std::to_string(BuiltInTexts().size()) +
        " texts are missing and show in English: frmSplash.lblCompanyProduct"},
       // A list the language gives is its own, however short.
       {"Gender.2", "has no texts"}},
      {"unknown names and values",
       {"update tblSetup set Language = 'de' where Version = 'A'",
        "insert into tblTexts (Language, Name, Text) values ('de', 'frmGone.lblOld', 'alt')",
        "update tblTexts set Text = 'Hallo {Login}' where Name = 'frmLogin.Caption'"},
       "A",
       {"warning: language de (version A): 1 row of tblTexts names no text the program has, and "
        "never shows: frmGone.lblOld.",
        "warning: language de (version A), text frmLogin.Caption: {Login} is not a value this "
        "text knows and shows as it is written; the text knows none."},
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Resetting every version to a goal of 938 and band distances of 15 gives the edges 923 and
    // 953. A case that sets LowerBoundFromGoal to 8 moves the lower edge to 930, and one that sets
    // UpperBoundFromGoal to 20 moves the upper edge to 958.
    db.exec("update tblSetup set Language = '', GoalLinePoisition = 938, UpperBoundFromGoal = 15, "
            "LowerBoundFromGoal = 15");
    // The baseline is put back in one insert with three placeholders per row. The first row adds
    // "(?, ?, ?)", each later row adds ", (?, ?, ?)", and two rows bind 6 values.
    db.exec("delete from tblTexts");
    std::string insert = "insert into tblTexts (Language, Name, Text) values ";
    std::vector<store::Value> values;
    for (const auto &row : baseline) {
      insert += values.empty() ? "(?, ?, ?)" : ", (?, ?, ?)";
      values.insert(values.end(), row.begin(), row.end());
    }
    db.exec(insert, values);
    // Each case's own changes run after the reset, so no case carries changes into the next.
    for (const auto &sql : c.sql)
      db.exec(sql);
    // Warnings never change the exit status of check, which must be 0 in every case.
    Run r = admin("check " + where() + " " + c.versions);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    for (const auto &part : c.says)
      EXPECT_TRUE(contains(r.out, part)) << r.out;
    for (const auto &part : c.saysNot)
      EXPECT_FALSE(contains(r.out, part)) << r.out;
  }
}

// A database made before the languages (no Language column, no tblTexts) plays in English,
// and check reads it so: no warning about the texts, only about the goal the English states.
TEST_F(Texts, CheckReadsADatabaseFromBeforeTheLanguagesAsEnglish) {
  // Without tblTexts and without the Language column, the database has the shape of one made
  // before languages existed.
  db.exec("DROP TABLE tblTexts");
  // The table as it was before the column (the file's SQLite has no DROP COLUMN).
  std::string columns;
  // The column list leaves out Language in any letter case and joins the other names with ", ".
  // The copy made below therefore has every column except that one.
  for (const auto &column : db.columns("tblSetup"))
    if (lowered(column) != "language")
      columns += (columns.empty() ? "" : ", ") + column;
  db.exec("CREATE TABLE older AS SELECT " + columns + " FROM tblSetup");
  db.exec("DROP TABLE tblSetup");
  db.exec("ALTER TABLE older RENAME TO tblSetup");
  // The four conditions that bring their pictures: nothing of the design to warn about either.
  Run sound = admin("check " + where() + " A B C D");
  EXPECT_EQ(sound.code, 0) << sound.out << sound.err;
  EXPECT_FALSE(contains(sound.out, "warning")) << sound.out;

  // With the goal moved to 900, the English lblPara17, which states 938, must be flagged. Texts
  // are read in English because there is no table of them.
  db.exec("UPDATE tblSetup SET GoalLinePoisition = 900 WHERE Version = 'B'");
  Run goal = admin("check " + where() + " B");
  EXPECT_EQ(goal.code, 0) << goal.out << goal.err;
  EXPECT_TRUE(contains(goal.out, "warning: version B: the text frmInstructions.lblPara17 "
                                 "(English) states 938"))
      << goal.out;
  // With no tblTexts, no warning may mention the table.
  EXPECT_FALSE(contains(goal.out, "tblTexts")) << goal.out;
}

// init gives every database with a configuration the languages shipped beside the program.
TEST_F(Texts, InitLoadsTheShippedGermanIntoEveryConfiguredDatabase) {
  if (testing_support::OnServer())
    GTEST_SKIP() << "init on a server makes roles; the files show the loading";
  const struct {
    const char *kind;
    bool german;
  } kinds[] = {{"", true}, {"--demo", true}, {"--empty", false}};
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.kind);
    // The name drops the leading "--" of the kind: "--demo" becomes "newdemo", "--empty" becomes
    // "newempty", and the plain kind becomes "new".
    const std::string name = std::string("new") + (k.kind[0] ? k.kind + 2 : "");
    const std::string settings = folder_ + "/" + name + ".ini";
    const std::string file = folder_ + "/" + name + ".db";
    // Each kind gets its own settings file and database file, so the three inits do not touch one
    // another or the fixture's database.
    Run made = admin(std::string("init ") + k.kind + " " + ShellQuoted(file), settings);
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(contains(made.out, "Loaded the shipped texts of de"), k.german) << made.out;
    Run exported =
        admin("texts export --db " + ShellQuoted(file) + " --language de " + name, settings);
    ASSERT_EQ(exported.code, 0) << exported.err;
    if (k.german)
      EXPECT_TRUE(ReadWholeFile(at(name + "/texts.csv")) == ReadWholeFile(SHIPPED_GERMAN));
    else
      EXPECT_TRUE(contains(exported.out, "has no texts yet")) << exported.out;
  }
}

// A shipped file with a fault (a name the catalogue dropped, a file named after another
// language) costs only its own language: the database is made, with the sound ones.
TEST_F(Texts, InitLeavesOutAFaultyShippedFileAndSaysWhy) {
  if (testing_support::OnServer())
    GTEST_SKIP() << "init on a server makes roles; the files show the loading";
  // The tool is copied into its own folder with a texts folder beside it, so this run reads the
  // shipped languages from there instead of from beside ADMIN_PATH.
  const fs::path program = at("program");
  fs::create_directories(program / "texts");
  fs::copy_file(ADMIN_PATH, program / "ventora-admin");
  fs::copy_file(SHIPPED_GERMAN, program / "texts" / "de.csv");
  // fr.csv names a text the program does not have. it.csv holds rows of es, which does not match
  // its file name.
  write(program / "texts" / "fr.csv", Header + "fr,frmLogin.lblGone,,Bonjour\r\n");
  write(program / "texts" / "it.csv", Header + "es,frmLogin.Caption,,Bienvenido\r\n");
  // The copied tool is started directly, since admin() always runs ADMIN_PATH. Both output files
  // land in the database folder.
  const std::string command = "cd " + ShellQuoted(folder_) + " && " +
                              ShellQuoted((program / "ventora-admin").string()) +
                              " --settings new.ini init new.db </dev/null >stdout 2>stderr";
  // std::system returns 0 only if the tool exited with 0, so faulty shipped files must not make
  // init fail.
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(at("stderr"));
  const std::string err = ReadWholeFile(at("stderr"));
  EXPECT_TRUE(contains(err, "warning: " + (program / "texts" / "fr.csv").string() +
                                ", line 2 (frmLogin.lblGone): the program has no text"))
      << err;
  // The warning goes to stderr and names the language the rows hold.
  EXPECT_TRUE(contains(err, "it.csv holds texts of the language es, but its name says it")) << err;
  EXPECT_TRUE(contains(ReadWholeFile(at("stdout")), "Loaded the shipped texts of de ("))
      << ReadWholeFile(at("stdout"));

  // The new database is listed through its own settings file to see which languages init loaded.
  Run listed =
      admin("texts list --db " + ShellQuoted(at("new.db").string()), at("new.ini").string());
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_TRUE(contains(listed.out, "de: ")) << listed.out;
  // Neither faulty file left any rows: there is no fr from its file name and no es from its rows.
  EXPECT_FALSE(contains(listed.out, "fr: ")) << listed.out;
  EXPECT_FALSE(contains(listed.out, "es: ")) << listed.out;
}

} // namespace
