// texts export / import / list: the participant's texts of a language as the file a translator
// edits, and the shipped languages that init loads into a new database.
#include "tools/admin/Texts.h"

#include "tools/admin/Admin.h"
#include "tools/admin/ConfigFiles.h"

#include "platform/support/Utf8.h"
#include "results/Csv.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace admin::texts {

using store::Value;

namespace {

// Name of the single file that texts export writes into the given folder and that texts import
// reads back from it.
constexpr const char *FileName = "texts.csv";
// The column titles of a texts file, in the order export writes them. ReadTextsFile matches a
// file's titles against these without letter case and accepts them in any order; English may be
// missing.
const char *const Columns[] = {"Language", "Name", "English", "Text"};

// Letter-case folding as the configuration files use it; ReadTextsFile uses it to match column
// titles.
std::string lower(const std::string &s) {
  return config::lower(s);
}

// Joins items with ", " and wraps each in before and after: listed({"a", "b"}, "{", "}") gives
// "{a}, {b}"; an empty list gives the empty string.
std::string listed(const std::vector<std::string> &items, const std::string &before = "",
                   const std::string &after = "") {
  std::string out;
  for (const auto &item : items)
    out += (out.empty() ? "" : ", ") + before + item + after;
  return out;
}

// "frmNewSubject.cboMajor" of "frmNewSubject.cboMajor.12", with 12; an empty list name for a
// name that is not numbered.
std::pair<std::string, long> numbered(const std::string &name) {
  // Splits at the last dot. The suffix must be one to six characters long (dot + 7 < size rejects
  // longer), so "x.1234567" is not numbered and stol never sees more than six digits.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size() || dot + 7 < name.size())
    return {{}, 0};
  // Any non-digit after the dot, as in "frmMain.lblTitle", makes the name unnumbered.
  for (size_t i = dot + 1; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i])))
      return {{}, 0};
  return {name.substr(0, dot), std::stol(name.substr(dot + 1))};
}

// The line on which each record of a CSV text begins: a record takes one line, and one more for
// each line break inside its cells.
std::vector<size_t> recordLines(const std::vector<std::vector<std::string>> &records) {
  std::vector<size_t> lines;
  size_t line = 1;
  for (const auto &record : records) {
    lines.push_back(line);
    line += 1;
    for (const auto &cell : record)
      line += size_t(std::count(cell.begin(), cell.end(), '\n'));
  }
  return lines;
}

// A cell as the configuration's files read it: empty is no text at all, a first apostrophe is
// dropped ("'" is the empty text, "'=x" the text =x).
std::optional<std::string> decodeCell(const std::string &cell) {
  // An empty cell is told apart from the empty text: ReadTextsFile counts the first as left out,
  // while "'" decodes to "" and is stored as a text.
  if (cell.empty())
    return std::nullopt;
  return cell[0] == '\'' ? cell.substr(1) : cell;
}

} // namespace

// Returns each distinct value name once, in order of first appearance.
std::vector<std::string> ValuesIn(const std::string &text) {
  // As the program fills a text: from each brace to the next closing one, so that a blank or a
  // typing slip inside the braces ("{Goal Lower}") counts as a value it cannot fill.
  std::vector<std::string> out;
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    // An opening brace with no closing brace after it ends the search, so "{GoalLower" yields
    // nothing.
    const size_t close = text.find('}', open + 1);
    if (close == std::string::npos)
      break;
    std::string name = text.substr(open + 1, close - open - 1);
    // For "{a{b}", the span from the first brace is "a{b" and is skipped; the loop then moves on
    // to the brace before b and yields "b". Empty braces "{}" are skipped as well.
    if (name.empty() || name.find('{') != std::string::npos)
      continue;
    if (std::find(out.begin(), out.end(), name) == out.end())
      out.push_back(std::move(name));
  }
  return out;
}

// Splits the entry's comma list of values, a null list giving none, and trims blanks and braces
// from both ends: "{GoalLower}, {GoalUpper}" gives GoalLower and GoalUpper. An item that is all
// blanks and braces trims to nothing and is dropped.
std::vector<std::string> AllowedValues(const TextEntry &entry) {
  std::vector<std::string> out;
  std::istringstream in(entry.values ? entry.values : "");
  for (std::string item; std::getline(in, item, ',');) {
    item.erase(0, item.find_first_not_of(" {"));
    item.erase(item.find_last_not_of(" }") + 1);
    if (!item.empty())
      out.push_back(item);
  }
  return out;
}

// Returns the empty string for an acceptable tag. Otherwise it returns a phrase written to follow
// the quoted language in the caller's message.
std::string LanguageFault(const std::string &language) {
  if (language.empty())
    return "is empty; write the language's tag, such as de";
  if (language.size() > 20)
    return "is longer than a language's tag (at most 20 characters, such as de or de-CH)";
  for (char c : language)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
      return "is no language tag: it may hold letters, digits, - and _ only (such as de or "
             "de-CH)";
  return {};
}

std::string TextsCsv(const std::string &language, const std::vector<TextRow> &rows) {
  // The language's stored texts by name. emplace keeps the first row of a name that appears twice.
  std::map<std::string, std::string> own;
  for (const auto &row : rows)
    own.emplace(row.name, row.text);

  // Every cell is written as text. The English column of names the program lists beyond its
  // English catalogue is a null Value, so it is left empty.
  config::Table table{"texts", {}, {}};
  for (const char *column : Columns)
    table.columns.push_back({column, ColumnType::Text, false});
  // A name the language has no row for yields a null Value, which leaves the Text cell empty for
  // the translator to fill.
  const auto text = [&](const std::string &name) {
    auto it = own.find(name);
    return it == own.end() ? Value() : Value(it->second);
  };
  std::set<std::string> written;
  // First, one row per built-in name in catalogue order, whether or not the language has a text
  // for it.
  for (const TextEntry &entry : BuiltInTexts()) {
    table.rows.push_back(
        {Value(language), Value(entry.name), Value(entry.english), text(entry.name)});
    written.insert(entry.name);
  }
  // A language's list may run longer than the English one: its further entries follow the last
  // English one, in their order.
  std::vector<std::pair<std::string, long>> further;
  std::vector<std::string> unknown;
  for (const auto &row : rows) {
    if (written.count(row.name))
      continue;
    const auto [list, number] = numbered(row.name);
    if (FindTextEntry(row.name) && !list.empty())
      further.push_back({row.name, number});
    else
      unknown.push_back(row.name);
  }
  // Sorting by number keeps each list's further entries ascending. With cboMajor.1 to .12 built in
  // and .14 and .13 stored, .13 goes in after .12, and then .14 after .13.
  std::stable_sort(further.begin(), further.end(),
                   [](const auto &a, const auto &b) { return a.second < b.second; });
  for (const auto &[name, number] : further) {
    const std::string list = numbered(name).first;
    // Each further entry goes after the last row, built-in or already inserted, of the same list.
    // If no row has that list, it goes at the end.
    size_t at = table.rows.size();
    for (size_t i = 0; i < table.rows.size(); ++i)
      if (numbered(table.rows[i][1].asText()).first == list)
        at = i + 1;
    table.rows.insert(table.rows.begin() + std::ptrdiff_t(at),
                      {Value(language), Value(name), Value(), text(name)});
  }
  // Unknown names follow everything else, sorted by name, with an empty English cell.
  std::sort(unknown.begin(), unknown.end());
  for (const auto &name : unknown)
    table.rows.push_back({Value(language), Value(name), Value(), text(name)});
  return config::tableCsv(table);
}

// Reads and checks a texts file as a whole. Either every row is acceptable and all of them come
// back, or an error lists every problem found, one per line.
support::Result<TextsFile> ReadTextsFile(const fs::path &path) {
  const std::string file = path.string();
  // Reading in binary keeps the bytes exactly as saved, so the UTF-8 check below sees what the
  // spreadsheet wrote.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return support::Error::io(ENOENT, "cannot read " + file +
                                          " (texts export writes it: ventora-admin texts export "
                                          "DIR --language L)");
  std::stringstream buffer;
  buffer << in.rdbuf();
  VENTORA_TRY_ASSIGN(const auto records, ParseCsv(buffer.str(), file));
  const auto bad = [&](const std::string &message) {
    return support::Error::format(support::codes::Failed, file + ": " + message);
  };
  // A file with no records, or with only one empty line, has no title row at all.
  if (records.empty() || (records.size() == 1 && records[0].size() == 1 && records[0][0].empty()))
    return bad("the file is empty; its first line names the columns Language, Name, English "
               "and Text");

  // Each column once, in any order; English is only there for the translator and may go.
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < records[0].size(); ++i) {
    const std::string &title = records[0][i];
    // Titles match the known columns without letter case, so "language" counts as Language.
    const auto known = std::find_if(std::begin(Columns), std::end(Columns),
                                    [&](const char *c) { return lower(c) == lower(title); });
    // A title holding a semicolon is taken as a sign of a semicolon-separated export, and gets a
    // more helpful message than an unknown column.
    if (known == std::end(Columns) && title.find(';') != std::string::npos)
      return bad("the columns are separated by semicolons, as a spreadsheet under German or "
                 "French settings saves CSV; save the file as \"CSV UTF-8\" with commas");
    if (known == std::end(Columns))
      return bad("the column \"" + title +
                 "\" is not one of a texts file's (Language, Name, English, Text)");
    // at maps the column's canonical spelling to its position, so the row lookups below work
    // whatever case the file used.
    if (!at.emplace(*known, i).second)
      return bad("the column " + std::string(*known) + " is there twice");
  }
  for (const char *needed : {"Language", "Name", "Text"})
    if (!at.count(needed))
      return bad(std::string("the column ") + needed + " is missing");

  const auto lines = recordLines(records);
  TextsFile out;
  std::vector<std::string> problems;
  // The key is the folded language, a NUL and the name, so "DE" and "de" count as the same
  // language. The NUL keeps the language and the name from running together.
  std::map<std::string, size_t> firstLine; // language in lower case and name: the line
  for (size_t r = 1; r < records.size(); ++r) {
    const auto &record = records[r];
    const std::string where = file + ", line " + std::to_string(lines[r]);
    // A record with a single empty cell is a blank line and is skipped. Other records with the
    // wrong number of cells are reported and skipped.
    if (record.size() == 1 && record[0].empty())
      continue; // a blank line, as spreadsheets leave at the end
    if (record.size() != records[0].size()) {
      problems.push_back(where + ": " + std::to_string(record.size()) +
                         " cells, but the first line names " + std::to_string(records[0].size()));
      continue;
    }
    const std::string language = decodeCell(record[at["Language"]]).value_or("");
    const std::string name = decodeCell(record[at["Name"]]).value_or("");
    const std::optional<std::string> text = decodeCell(record[at["Text"]]);
    const std::string named = where + (name.empty() ? "" : " (" + name + ")");
    // A bad language is reported before anything else about the row. The row goes no further.
    if (const std::string fault = LanguageFault(language); !fault.empty()) {
      problems.push_back(named + ": the Language \"" + language + "\" " + fault);
      continue;
    }
    // The language is recorded before the Text is looked at. A row whose Text is empty still names
    // its language, so import clears that language's stored texts even when every Text in the file
    // is empty.
    if (std::none_of(out.languages.begin(), out.languages.end(),
                     [&](const std::string &l) { return utf8::sameIgnoringCase(l, language); }))
      out.languages.push_back(language);
    // An empty Text is counted and left out rather than refused. This comes before the Name check,
    // so a row with both cells empty is not an error.
    if (!text) {
      ++out.empty;
      continue;
    }
    if (name.empty()) {
      problems.push_back(where + ": the Name is empty; every row names the text it holds");
      continue;
    }
    if (!utf8::valid(*text)) {
      problems.push_back(named + ": the Text is not UTF-8; save the file as \"CSV UTF-8\" (a "
                                 "spreadsheet's plain CSV may write another encoding)");
      continue;
    }
    const TextEntry *entry = FindTextEntry(name);
    if (!entry) {
      problems.push_back(named + ": the program has no text of that name (names compare with "
                                 "their letter case; texts export lists every name)");
      continue;
    }
    // The duplicate check runs only for rows that have passed the checks above. The message points
    // back to the first line of that name.
    auto [first, added] = firstLine.emplace(utf8::fold(language) + '\0' + name, lines[r]);
    if (!added) {
      problems.push_back(named + ": the text is there twice for the language " + language +
                         ", first on line " + std::to_string(first->second));
      continue;
    }
    const auto allowed = AllowedValues(*entry);
    // Unknown values are reported, but the row is still added. Any problem at all makes the whole
    // file fail below, so this only lets every faulty value in a row be reported.
    for (const auto &value : ValuesIn(*text))
      if (std::find(allowed.begin(), allowed.end(), value) == allowed.end())
        problems.push_back(named + ": {" + value + "} is not a value this text knows; " +
                           (allowed.empty() ? std::string("it knows none")
                                            : "it knows " + listed(allowed, "{", "}")));
    out.rows.push_back({language, name, *text});
  }
  if (!problems.empty()) {
    std::string message;
    for (const auto &p : problems)
      message += (message.empty() ? "" : "\n") + p;
    return support::Error::format(support::codes::Failed, message);
  }
  // A file whose rows were all blank has no language, and would replace nothing.
  if (out.languages.empty())
    return bad("the file has no rows; texts export writes one row per name");
  return out;
}

// Runs inside the caller's transaction, since both callers BEGIN before it and roll back on
// failure. The stored rows of each named language are deleted in every spelling before the new
// rows are inserted.
support::Status ReplaceTexts(store::Database &db, const std::vector<std::string> &languages,
                             const std::vector<TextRow> &rows) {
  // Deleted as the table spells them: "de" replaces the rows of "DE" as well, as the program
  // looks a language up without letter case.
  VENTORA_TRY_ASSIGN(const auto existing, ReadTextRows(db, ""));
  // Collects each stored spelling of Language that matches any imported language without case.
  // Deleting by these exact spellings reaches "DE" when the file says "de".
  std::set<std::string> stored;
  for (const auto &row : existing)
    if (std::any_of(languages.begin(), languages.end(),
                    [&](const std::string &l) { return utf8::sameIgnoringCase(l, row.language); }))
      stored.insert(row.language);
  for (const auto &language : stored)
    VENTORA_TRY(db.Execute("delete from tblTexts where Language = ?", {Value(language)}));
  for (const auto &row : rows)
    VENTORA_TRY(db.Execute("insert into tblTexts (Language, Name, Text) values (?, ?, ?)",
                           {Value(row.language), Value(row.name), Value(row.text)}));
  return support::success();
}

support::Status LoadTextFolder(const std::string &where, const store::Key &key,
                               const fs::path &folder, std::vector<std::string> &loaded,
                               std::vector<std::string> &skipped) {
  // A missing folder, or a path that is not a folder, is not an error. The function succeeds with
  // nothing loaded or skipped.
  std::error_code error;
  if (!fs::is_directory(folder, error))
    return support::success();
  std::vector<fs::path> files;
  // The iterator's error code is checked only after the loop. Only files ending in ".csv" are
  // taken; the file's stem names its language.
  for (const auto &item : fs::directory_iterator(folder, error))
    if (item.path().extension() == ".csv")
      files.push_back(item.path());
  if (error)
    return support::Error::io(error.value(),
                              "cannot read the folder " + folder.string() + ": " + error.message());
  // Sorting by path makes the load order, and so the order of loaded, the same on every run.
  std::sort(files.begin(), files.end());
  std::vector<std::string> languages;
  std::vector<TextRow> rows;
  for (const auto &path : files) {
    // A file that fails to read or check is added to skipped with its message. It does not stop
    // the other files from loading.
    auto file = ReadTextsFile(path);
    if (!file) {
      skipped.push_back(file.error().message);
      continue;
    }
    const std::string language = path.stem().string();
    // Every language inside the file must equal the stem without case, so de.csv may hold "DE" but
    // not "fr".
    const auto other =
        std::find_if(file->languages.begin(), file->languages.end(),
                     [&](const std::string &l) { return !utf8::sameIgnoringCase(l, language); });
    if (other != file->languages.end()) {
      skipped.push_back(path.string() + " holds texts of the language " + *other +
                        ", but its name says " + language);
      continue;
    }
    languages.push_back(language);
    rows.insert(rows.end(), file->rows.begin(), file->rows.end());
  }
  if (languages.empty())
    return support::success();
  // The database is opened only when at least one file was accepted. All accepted files replace
  // their languages together in one transaction.
  VENTORA_TRY_ASSIGN(auto db, store::Database::Open(where, key, store::Access::ReadWrite));
  VENTORA_TRY(db.Execute("BEGIN"));
  if (auto st = ReplaceTexts(db, languages, rows); !st) {
    (void)db.Execute("ROLLBACK");
    return st;
  }
  VENTORA_TRY(db.Execute("COMMIT"));
  db.Close();
  // loaded is set only after the commit has succeeded. On any failure, loaded is left unchanged.
  loaded = languages;
  return support::success();
}

} // namespace admin::texts

namespace admin {
namespace {

using namespace texts;

// plural(1, "text", "texts") gives "1 text"; plural(3, ...) gives "3 texts".
std::string plural(size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The language is checked before the database is opened, so a bad --language is a usage error and
// no file is written.
int runExport(const Arguments &args, Context &context, const std::string &folder) {
  if (!args.has("--language"))
    throw UsageError("texts export needs --language L, the language to write (such as de)");
  const std::string language = args.value("--language");
  if (const std::string fault = LanguageFault(language); !fault.empty())
    throw UsageError("texts export: the language \"" + language + "\" " + fault);
  const std::string where = databasePath(args);
  auto db = OpenUpgradedSnapshot(where, context, "texts export");
  if (!db)
    return fail(db.error().message);
  auto rows = ReadTextRows(db.value(), language);
  if (!rows)
    return fail("tblTexts: " + rows.error().message);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    return fail("cannot make the folder " + folder + ": " + error.message());
  // An existing texts.csv in the folder is overwritten.
  const fs::path path = fs::path(folder) / FileName;
  if (auto st = config::writeFile(path, TextsCsv(language, rows.value())); !st)
    return fail(st.error().message);
  // Rows whose names the program does not find are counted apart. The summary then reports them
  // separately from the real texts of the language.
  size_t unknown = 0;
  for (const auto &row : rows.value())
    unknown += FindTextEntry(row.name) ? 0 : 1;
  std::cout << "Wrote the texts of the language " << language << " to " << path.string() << ": "
            << plural(BuiltInTexts().size(), "name", "names") << " with their English, "
            << plural(rows->size() - unknown, "text", "texts") << " of " << language;
  if (unknown)
    std::cout << ", and " << plural(unknown, "row", "rows")
              << " the program does not know (delete their Text to drop them)";
  std::cout << ".\n";
  if (rows->empty())
    std::cout << "The language " << language
              << " has no texts yet: fill in the Text column, then texts import " << folder
              << ".\n";
  return 0;
}

// The whole file is read and checked before the database is opened. A faulty file never touches
// the database.
int runImport(const Arguments &args, Context &context, const std::string &folder) {
  if (args.has("--language"))
    throw UsageError("texts import takes the language from the file's Language column, not "
                     "from --language");
  const fs::path path = fs::path(folder) / FileName;
  auto file = ReadTextsFile(path);
  if (!file) {
    // The error may list many problems, one per line. Each gets the program's prefix, so every
    // line reads as its own message.
    std::istringstream lines(file.error().message);
    for (std::string line; std::getline(lines, line);)
      std::cerr << "ventora-admin: " << line << "\n";
    return fail("nothing imported");
  }
  const std::string where = databasePath(args);
  store::Key key(passwordFor(where, context));
  auto db = store::Database::Open(where, key, store::Access::ReadWrite);
  if (!db)
    return fail(cannotOpen(where, db.error(), context));
  // The upgrade check comes before BEGIN, so an outdated database is refused with nothing started.
  if (auto upgraded = RequireUpgraded(db.value(), where, "texts import"); !upgraded)
    return fail(upgraded.error().message);
  if (auto st = db->Execute("BEGIN"); !st)
    return fail(st.error().message + "; nothing imported");
  if (auto st = ReplaceTexts(db.value(), file->languages, file->rows); !st) {
    (void)db->Execute("ROLLBACK");
    db->Close();
    return fail("tblTexts: " + st.error().message + "; nothing imported");
  }
  // If COMMIT fails, a ROLLBACK is tried before reporting that nothing was imported.
  if (auto st = db->Execute("COMMIT"); !st) {
    (void)db->Execute("ROLLBACK");
    db->Close();
    return fail(st.error().message + "; nothing imported");
  }
  // A language no version names shows nowhere yet: the researcher may have meant to set one.
  std::vector<std::string> unused = file->languages;
  // Runs after the commit and only to word a notice. If the query fails to open, the notice is
  // skipped rather than the import reported as failed.
  if (auto rs = db->OpenRecordset(store::Source::query("select Language from tblSetup"),
                                  store::RecordsetType::Snapshot)) {
    for (; !rs->Eof(); rs->MoveNext()) {
      const std::string named = rs->Field("Language").value().asText();
      // Each language some version names, compared without case, is struck from the list. What
      // remains is reported as unused.
      unused.erase(
          std::remove_if(unused.begin(), unused.end(),
                         [&](const std::string &l) { return utf8::sameIgnoringCase(l, named); }),
          unused.end());
    }
  }
  db->Close();
  std::cout << "Imported " << plural(file->rows.size(), "text", "texts") << " of "
            << listed(file->languages) << " from " << path.string();
  if (file->empty)
    std::cout << "; " << plural(file->empty, "row", "rows")
              << " with an empty Text left out (a name shows in English, a list is shorter)";
  std::cout << ".\n";
  for (const auto &language : unused)
    std::cout << "No version has the Language " << language
              << " yet: a version shows these texts once its Language in tblSetup is " << language
              << " (config export, edit, config import).\n";
  return 0;
}

int runList(const Arguments &args, Context &context) {
  const std::string where = databasePath(args);
  auto db = OpenUpgradedSnapshot(where, context, "texts list");
  if (!db)
    return fail(db.error().message);
  auto rows = ReadTextRows(db.value(), "");
  if (!rows)
    return fail("tblTexts: " + rows.error().message);
  // The versions are read in Version order, so each language lists its versions sorted.
  auto setup = db->OpenRecordset(
      store::Source::query("select Version, Language from tblSetup order by Version"),
      store::RecordsetType::Snapshot);
  if (!setup)
    return fail("tblSetup: " + setup.error().message);

  struct Language {
    std::string name;
    size_t known = 0, unknown = 0;
    std::vector<std::string> versions;
  };
  // The empty-named entry stands for built-in English. It comes first, so English prints first,
  // and versions whose Language is null or empty attach to it.
  std::vector<Language> languages{{"", 0, 0, {}}};
  // Finds a language without letter case, appending a new entry on first sight. The returned
  // reference is used at once, before any later push_back could move it.
  const auto find = [&](const std::string &name) -> Language & {
    for (auto &l : languages)
      if (utf8::sameIgnoringCase(l.name, name))
        return l;
    languages.push_back({name, 0, 0, {}});
    return languages.back();
  };
  for (const auto &row : rows.value())
    ++(FindTextEntry(row.name) ? find(row.language).known : find(row.language).unknown);
  for (; !setup->Eof(); setup->MoveNext()) {
    const Value language = setup->Field("Language").value();
    find(language.isNull() ? "" : language.asText())
        .versions.push_back(setup->Field("Version").value().asText());
  }
  const size_t catalogue = BuiltInTexts().size();
  for (const auto &l : languages) {
    // The English line reports the catalogue's size, not stored rows.
    if (l.name.empty())
      std::cout << "English (built in): " << plural(catalogue, "text", "texts");
    else if (l.known + l.unknown == 0)
      std::cout << l.name << ": no texts (every text shows in English)";
    else {
      std::cout << l.name << ": " << plural(l.known, "text", "texts");
      if (l.unknown)
        std::cout << " and " << plural(l.unknown, "row", "rows") << " the program does not know";
    }
    std::cout << "; versions: " << (l.versions.empty() ? "none" : listed(l.versions)) << "\n";
  }
  return 0;
}

// export and import each need a folder operand; list takes none. The action word is checked before
// any database is opened.
int runTexts(const Arguments &args, Context &context) {
  const auto &operands = args.operands();
  const std::string &action = operands[0];
  if (action == "list") {
    if (operands.size() != 1)
      throw UsageError("texts list takes no folder");
    if (args.has("--language"))
      throw UsageError("texts list shows every language; it has no option --language");
    return runList(args, context);
  }
  if (action != "export" && action != "import")
    throw UsageError("texts needs export, import or list, not \"" + action + "\"");
  if (operands.size() != 2)
    throw UsageError("texts " + action + " needs the folder DIR of texts.csv");
  return action == "export" ? runExport(args, context, operands[1])
                            : runImport(args, context, operands[1]);
}

} // namespace

// The usage text, summary, options and runner of the texts command. The two numbers before
// runTexts accompany the operand forms shown in the usage line, which take one operand (list) or
// two (export or import with DIR).
Command textsCommand() {
  return {
      "texts",
      "export|import|list [--db FILE | --server URI] [--language L] [DIR]",
      "Moves the participant's texts of a language between the database and a file.\n"
      "Every text a participant reads (captions, instruction paragraphs, messages, list\n"
      "entries, the questionnaire, the earnings message) has a name and a built-in English;\n"
      "a version whose Language (tblSetup) names a language shows that language's texts of\n"
      "tblTexts, and the English of every name the language leaves out.\n"
      "  texts export DIR --language L   writes DIR/texts.csv: one row per name in the order\n"
      "                      a participant meets them, with the columns Language, Name,\n"
      "                      English and Text (the language's own text, empty where it has\n"
      "                      none), then the language's rows the program does not know.\n"
      "  texts import DIR    replaces the stored texts of each language of DIR/texts.csv by\n"
      "                      its rows, in one transaction. An empty Text is left out (the name\n"
      "                      shows in English). Refuses the whole file, naming the line and\n"
      "                      the name, for a name the program does not know, a name given\n"
      "                      twice, or a {…} value the text cannot show.\n"
      "  texts list          the languages, how many texts each has, and their versions.\n"
      "The file is UTF-8 in the cell rules of config export: a cell that begins with an\n"
      "apostrophe is text without it (\"'\" is the empty text); line breaks inside a cell are\n"
      "kept. A text shows the version's numbers through its {…} values ({GoalLower}, ...):\n"
      "keep them as they are.\n",
      {databaseOption(), serverOption(), {"--language", "L", "export: the language, such as de"}},
      1,
      2,
      runTexts};
}

} // namespace admin
