// check: the texts of each version's language.
#include "tools/admin/Check.h"

#include "database/Texts.h"
#include "engine/Numbers.h"
#include "platform/support/Utf8.h"
#include "tools/admin/Texts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <set>

namespace admin {
namespace {

// The goal and its band as the shipped English states them in so many words (the instructions'
// last page, the questionnaire, a tooltip): a version with other numbers needs those texts
// changed.
struct StatedNumber {
  double shipped;
  const char *what;                 // "goal", "lower edge of the goal band"
  std::vector<const char *> values; // the {…} values that show the version's own number
};
const StatedNumber statedNumbers[] = {
    {938, "goal", {"Goal", "GoalLinePoisition"}},
    {923, "lower edge of the goal band", {"GoalLower", "GoalLow"}},
    {953, "upper edge of the goal band", {"GoalUpper", "GoalHigh"}},
};

struct VersionTexts {
  std::string version;
  std::string language; // empty: the built-in English
  double numbers[3] = {};
};

// Up to `most` of `names`, and how many more there are.
std::string firstOf(const std::vector<std::string> &names, size_t most) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < most; ++i)
    out += (i ? ", " : "") + names[i];
  if (names.size() > most)
    out += " and " + std::to_string(names.size() - most) + " more";
  return out;
}

bool isDigit(const std::string &text, size_t at) {
  return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
}

// Whether `text` holds `number` as a number of its own: not part of a longer one such as 1938,
// 938.5 or 9,380.
bool statesNumber(const std::string &text, const std::string &number) {
  for (size_t at = text.find(number); at != std::string::npos; at = text.find(number, at + 1)) {
    const size_t end = at + number.size();
    const bool before =
        at > 0 &&
        (isDigit(text, at - 1) ||
         (at > 1 && (text[at - 1] == '.' || text[at - 1] == ',') && isDigit(text, at - 2)));
    const bool after =
        isDigit(text, end) ||
        ((end < text.size() && (text[end] == '.' || text[end] == ',')) && isDigit(text, end + 1));
    if (!before && !after)
      return true;
  }
  return false;
}

// "a, b and c"
std::string spoken(const std::vector<std::string> &items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i)
    out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

// "{A}, {B}"
std::string braced(const std::vector<std::string> &values) {
  std::string out;
  for (const auto &v : values)
    out += (out.empty() ? "{" : ", {") + v + "}";
  return out;
}

// "(versions A, B)" of a language.
std::string versionsOf(const std::vector<VersionTexts> &versions, const std::string &language) {
  std::vector<std::string> names;
  for (const auto &v : versions)
    if (utf8::sameIgnoringCase(v.language, language))
      names.push_back(v.version);
  if (names.empty())
    return "(no version uses it)";
  return std::string(names.size() == 1 ? "(version " : "(versions ") + firstOf(names, 8) + ")";
}

} // namespace

std::vector<Warning> CheckTexts(store::Database &db, const std::vector<std::string> &versions) {
  std::vector<Warning> warnings;
  // Every column, so that a database from before the Language column reads as English, as the
  // program plays it; the configuration's check speaks of a table it cannot read.
  auto rs = db.OpenRecordset(store::Source::query("select * from tblSetup order by Version"),
                             store::RecordsetType::Snapshot);
  if (!rs)
    return {};
  const auto field = [&](const char *column) {
    auto value = rs->Field(column);
    return value ? value.value() : store::Value();
  };
  std::vector<VersionTexts> checked;
  for (; !rs->Eof(); rs->MoveNext()) {
    VersionTexts v;
    v.version = field("Version").asText();
    if (!versions.empty() &&
        std::find(versions.begin(), versions.end(), v.version) == versions.end())
      continue;
    v.language = field("Language").asText();
    const double goal = field("GoalLinePoisition").asDouble();
    v.numbers[0] = goal;
    v.numbers[1] = goal - field("LowerBoundFromGoal").asDouble();
    v.numbers[2] = goal + field("UpperBoundFromGoal").asDouble();
    checked.push_back(std::move(v));
  }
  rs->Close();

  auto rows = ReadTextRows(db, "");
  const bool anyLanguage = std::any_of(checked.begin(), checked.end(),
                                       [](const VersionTexts &v) { return !v.language.empty(); });
  if (!rows && anyLanguage)
    return {{"", "table tblTexts: " + rows.error().message +
                     "; the versions with a Language show English."}};
  if (!rows)
    rows = std::vector<TextRow>{}; // a database from before tblTexts: English throughout

  // Each language's rows by name, the language as the table first spells it.
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> languages;
  const auto find = [&](const std::string &language)
      -> std::pair<std::string, std::map<std::string, std::string>> * {
    for (auto &l : languages)
      if (utf8::sameIgnoringCase(l.first, language))
        return &l;
    return nullptr;
  };
  for (const auto &row : rows.value()) {
    auto *l = find(row.language);
    if (!l) {
      languages.push_back({row.language, {}});
      l = &languages.back();
    }
    l->second.emplace(row.name, row.text);
  }

  // The languages of the checked versions; all of them when every version is checked.
  for (const auto &[language, texts] : languages) {
    const bool used = std::any_of(checked.begin(), checked.end(), [&](const VersionTexts &v) {
      return utf8::sameIgnoringCase(v.language, language);
    });
    if (!used && !versions.empty())
      continue;
    const std::string who = "language " + language + " " + versionsOf(checked, language);

    // A list is the language's own once it gives any of its entries: the others are not
    // missing, the list is only shorter.
    std::set<std::string> lists;
    for (const auto &[name, text] : texts) {
      const TextEntry *entry = FindTextEntry(name);
      if (entry && std::string(entry->name) != name)
        lists.insert(name.substr(0, name.rfind('.')));
      else if (entry && name.size() > 2 && name.substr(name.size() - 2) == ".1")
        lists.insert(name.substr(0, name.size() - 2));
    }
    std::vector<std::string> missing;
    for (const TextEntry &entry : BuiltInTexts()) {
      const std::string name = entry.name;
      if (texts.count(name))
        continue;
      const size_t dot = name.rfind('.');
      if (dot != std::string::npos && lists.count(name.substr(0, dot)) &&
          name.find_first_not_of("0123456789", dot + 1) == std::string::npos)
        continue;
      missing.push_back(name);
    }
    if (!missing.empty())
      warnings.push_back({"", who + ": " + std::to_string(missing.size()) + " of " +
                                  std::to_string(BuiltInTexts().size()) +
                                  " texts are missing and show in English: " + firstOf(missing, 5) +
                                  " (texts export --language " + language + " lists them all)."});

    std::vector<std::string> unknown;
    for (const auto &[name, text] : texts) {
      const TextEntry *entry = FindTextEntry(name);
      if (!entry) {
        unknown.push_back(name);
        continue;
      }
      const auto allowed = texts::AllowedValues(*entry);
      for (const auto &value : texts::ValuesIn(text))
        if (std::find(allowed.begin(), allowed.end(), value) == allowed.end())
          warnings.push_back(
              {"", who + ", text " + name + ": {" + value +
                       "} is not a value this text knows and shows as it is written; " +
                       (allowed.empty() ? std::string("the text knows none.")
                                        : "it knows " + braced(allowed) + ".")});
    }
    if (!unknown.empty())
      warnings.push_back(
          {"", who + ": " + std::to_string(unknown.size()) +
                   (unknown.size() == 1 ? " row of tblTexts names" : " rows of tblTexts name") +
                   " no text the program has, and never shows: " + firstOf(unknown, 5) + "."});
  }

  for (const auto &v : checked) {
    const auto *own = v.language.empty() ? nullptr : find(v.language);
    if (!v.language.empty() && !own)
      warnings.push_back(
          {v.version, "version " + v.version + ": its Language \"" + v.language +
                          "\" has no texts in tblTexts, so every text shows in English (texts "
                          "import loads a language's texts; an empty Language means English)."});
    // What the participant reads: the language's own texts, English where it has none.
    std::vector<std::pair<std::string, std::string>> shown; // name, text
    for (const TextEntry &entry : BuiltInTexts()) {
      std::string text = entry.english;
      if (own)
        if (auto it = own->second.find(entry.name); it != own->second.end())
          text = it->second;
      shown.push_back({entry.name, text});
    }
    if (own)
      for (const auto &[name, text] : own->second)
        if (FindTextEntry(name) && std::none_of(shown.begin(), shown.end(),
                                                [&](const auto &s) { return s.first == name; }))
          shown.push_back({name, text});
    for (const auto &[name, text] : shown) {
      const bool english = !own || !own->second.count(name);
      const auto allowed = texts::AllowedValues(*FindTextEntry(name));
      std::vector<std::string> stated, fixes;
      for (size_t n = 0; n < std::size(statedNumbers); ++n) {
        const StatedNumber &number = statedNumbers[n];
        const std::string shipped = GeneralText(number.shipped);
        if (std::fabs(v.numbers[n] - number.shipped) < 1e-9 || !statesNumber(text, shipped))
          continue;
        stated.push_back(shipped + " (the version's " + number.what + " is " +
                         GeneralText(v.numbers[n]) + ")");
        std::string fix = GeneralText(v.numbers[n]);
        for (const char *value : number.values)
          if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) {
            fix = std::string("{") + value + "}";
            break;
          }
        fixes.push_back(fix + " for " + shipped);
      }
      if (stated.empty())
        continue;
      std::string line = "version " + v.version + ": the text " + name +
                         (english ? " (English)" : " (language " + own->first + ")") + " states " +
                         spoken(stated) + "; write " + spoken(fixes);
      if (english)
        line += " in a language of the version's own: the built-in English does not change "
                "(texts export DIR --language en, edit, texts import DIR, then Language = en in "
                "tblSetup).";
      else
        line += " in it (texts export DIR --language " + own->first + ", edit, texts import DIR).";
      warnings.push_back({v.version, line});
    }
  }
  return warnings;
}

} // namespace admin
