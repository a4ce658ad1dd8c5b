// The rows of tblTexts that replace the built-in English, by language.
#include "database/Texts.h"

#include "platform/support/Utf8.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <tuple>

namespace {

size_t indexOf(const TextEntry *entry) {
  return size_t(entry - BuiltInTexts().data());
}

// Where a name stands among the built-in ones: a list's entries after its first, by number
// (the English may have fewer entries than a language); names the program does not know last.
std::tuple<size_t, long, std::string> orderOf(const std::string &name) {
  const TextEntry *entry = FindTextEntry(name);
  if (!entry)
    return {std::numeric_limits<size_t>::max(), 0, name};
  const std::string own = entry->name;
  const size_t dot = own.rfind('.');
  const bool numbered = dot != std::string::npos && dot + 1 < own.size() &&
                        own.find_first_not_of("0123456789", dot + 1) == std::string::npos;
  if (!numbered)
    return {indexOf(entry), 0, name};
  // The name is an entry of the same list: the same text up to the dot, its own number after.
  const TextEntry *first = FindTextEntry(own.substr(0, dot) + ".1");
  return {indexOf(first ? first : entry), std::strtol(name.c_str() + dot + 1, nullptr, 10), name};
}

support::Error storeError(const support::Error &e, const std::string &what) {
  return e.within(what + ": ");
}

} // namespace

support::Result<std::vector<TextRow>> ReadTextRows(store::Database &db,
                                                   const std::string &language) {
  auto rs = db.OpenRecordset(store::Source::query("SELECT Language, Name, Text FROM tblTexts"),
                             store::RecordsetType::Snapshot);
  if (!rs)
    return storeError(rs.error(), "The texts (tblTexts) cannot be read");
  std::vector<TextRow> rows;
  for (; !rs->Eof(); rs->MoveNext()) {
    TextRow row;
    for (auto [column, field] : {std::pair{"Language", &row.language}, std::pair{"Name", &row.name},
                                 std::pair{"Text", &row.text}}) {
      auto value = rs->Field(column);
      if (!value)
        return storeError(value.error(), "The texts (tblTexts) cannot be read");
      *field = value->asText();
    }
    if (language.empty() || utf8::sameIgnoringCase(row.language, language))
      rows.push_back(std::move(row));
  }
  rs->Close();
  std::stable_sort(rows.begin(), rows.end(), [](const TextRow &a, const TextRow &b) {
    const std::string fa = utf8::fold(a.language), fb = utf8::fold(b.language);
    if (fa != fb)
      return fa < fb;
    return orderOf(a.name) < orderOf(b.name);
  });
  return rows;
}

support::Status WriteTextRows(store::Database &db, const std::vector<TextRow> &rows) {
  // A name given twice in one language would leave it to chance which text the forms show.
  std::map<std::pair<std::string, std::string>, size_t> seen;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto key = std::pair{utf8::fold(rows[i].language), rows[i].name};
    if (auto [it, added] = seen.emplace(key, i); !added)
      return support::Error::format(
          0, "The texts of language " + rows[i].language + " give the name " + rows[i].name +
                 " twice; give each name once. Nothing was written to tblTexts.");
  }
  // The languages as the table spells them: a language written as "de" replaces "DE" as well,
  // since the program looks them up without letter case.
  auto existing = ReadTextRows(db, "");
  if (!existing)
    return existing.error();
  std::vector<std::string> stored;
  for (const auto &row : existing.value())
    if (std::find(stored.begin(), stored.end(), row.language) == stored.end() &&
        std::any_of(rows.begin(), rows.end(), [&](const TextRow &r) {
          return utf8::sameIgnoringCase(r.language, row.language);
        }))
      stored.push_back(row.language);

  if (auto st = db.Execute("BEGIN"); !st)
    return storeError(st.error(), "The texts (tblTexts) cannot be written");
  auto abandon = [&](const support::Error &e) -> support::Status {
    (void)db.Execute("ROLLBACK");
    return storeError(e, "The texts (tblTexts) cannot be written; nothing was changed");
  };
  for (const auto &language : stored)
    if (auto st = db.Execute("DELETE FROM tblTexts WHERE Language = ?", {store::Value(language)});
        !st)
      return abandon(st.error());
  for (const auto &row : rows)
    if (auto st = db.Execute(
            "INSERT INTO tblTexts (Language, Name, Text) VALUES (?, ?, ?)",
            {store::Value(row.language), store::Value(row.name), store::Value(row.text)});
        !st)
      return abandon(st.error());
  if (auto st = db.Execute("COMMIT"); !st)
    return abandon(st.error());
  return support::success();
}
