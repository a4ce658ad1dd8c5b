// Reading the visit's language from the database, through OpenTable like every other read.
#include "database/VisitTexts.h"

#include "database/modDatabase.h"
#include "platform/support/Utf8.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reads the visit's language from tblTexts and picks the login forms' language from tblSetup. Each
// read goes through OpenTable and ends with CloseDatabase, which keeps the connection for the next
// operation. LoadTexts hands its rows to UseTexts, which holds the lookup.
const char *const Context = "Loading texts";

} // namespace

void LoadTexts(const std::string &language) {
  // The comparison ignores case, so "french" after "French" reads nothing. An empty language while
  // English is loaded also returns here.
  if (utf8::sameIgnoringCase(language, TextLanguage()))
    return;
  std::vector<std::pair<std::string, std::string>> rows;
  if (!language.empty()) {
    Recordset rs =
        OpenTable(Source::query("SELECT Language, Name, Text FROM tblTexts"), true, Context);
    // Every row is read and filtered here rather than in the query, so the language matches
    // without regard to case.
    for (; !rs.Eof(); rs.MoveNext())
      if (utf8::sameIgnoringCase(FieldValue(rs, "Language", Context).asText(), language))
        rows.emplace_back(FieldValue(rs, "Name", Context).asText(),
                          FieldValue(rs, "Text", Context).asText());
    rs.Close();
    CloseDatabase();
  }
  // An empty language passes no rows, which returns the visit to English.
  UseTexts(language, rows);
}

std::string LoginLanguage(const std::vector<std::string> &versions) {
  if (versions.empty())
    return {};
  std::vector<std::string> languages;
  Recordset rs = OpenTable(Source::query("select * from tblSetup"), true, Context);
  for (; !rs.Eof(); rs.MoveNext()) {
    const std::string version = FieldValue(rs, "Version", Context).asText();
    if (std::none_of(versions.begin(), versions.end(),
                     [&](const std::string &v) { return utf8::sameIgnoringCase(v, version); }))
      continue;
    // A database from before the Language column plays every version in English.
    auto language = rs.Field("Language");
    languages.push_back(language ? language->asText() : std::string());
  }
  rs.Close();
  CloseDatabase();
  // No row of tblSetup names any of the assigned versions: English.
  if (languages.empty())
    return {};
  // Languages "French" and "french" give "French"; "French" beside an empty one gives English.
  for (const auto &language : languages)
    if (!utf8::sameIgnoringCase(language, languages.front()))
      return {};
  return languages.front();
}
