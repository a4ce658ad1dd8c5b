// The texts of one visit, by its language.
#include "database/VisitTexts.h"

#include "database/Texts.h"
#include "engine/Numbers.h"
#include "platform/support/Utf8.h"

#include <algorithm>
#include <map>

namespace {

// The language set by the last UseTexts call and its rows; names the language leaves out fall back
// to the built-in English in Text and TextList.
struct Loaded {
  std::string language;
  std::map<std::string, std::string> texts; // the language's rows by name
};

// A function-local static, so every caller in the program run shares one set of texts.
Loaded &loaded() {
  static Loaded texts;
  return texts;
}

// The number a list entry's name ends in after `prefix` and a dot; 0 when it is no entry of it.
long entryNumber(const std::string &name, const std::string &prefix) {
  // For prefix "frmNewSubject.cboMajor", the name "frmNewSubject.cboMajor.12" gives 12, while
  // ".0", ".07" or a bare prefix give 0.
  if (name.size() <= prefix.size() + 1 || name.compare(0, prefix.size(), prefix) != 0 ||
      name[prefix.size()] != '.' || name[prefix.size() + 1] == '0')
    return 0;
  long number = 0;
  for (size_t i = prefix.size() + 1; i < name.size(); ++i) {
    // Stopping once the number passes 100000 keeps more digits from overflowing `long`; such a
    // name counts as no entry.
    if (name[i] < '0' || name[i] > '9' || number > 100000)
      return 0;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

} // namespace

// Each value becomes text once, here, so FillText only compares names and copies text.
TextValue::TextValue(const char *n, double number) : name(n), text(GeneralText(number)) {}
TextValue::TextValue(const char *n, int number) : name(n), text(std::to_string(number)) {}
TextValue::TextValue(const char *n, long long number) : name(n), text(std::to_string(number)) {}
TextValue::TextValue(const char *n, std::string t) : name(n), text(std::move(t)) {}
TextValue::TextValue(const char *n, const char *t) : name(n), text(t) {}

// Clears the previous language's rows; when `rows` holds a name twice, the later text wins.
void UseTexts(const std::string &language,
              const std::vector<std::pair<std::string, std::string>> &rows) {
  Loaded &l = loaded();
  l.language = language;
  l.texts.clear();
  for (const auto &[name, text] : rows)
    l.texts[name] = text;
}

const std::string &TextLanguage() {
  return loaded().language;
}

// Lookup order: the language's row, then the built-in English of exactly this name, else the name
// itself, so a missing text shows as its name.
std::string Text(const std::string &name) {
  const Loaded &l = loaded();
  if (auto it = l.texts.find(name); it != l.texts.end())
    return it->second;
  // Only the exact name: a list's first entry stands for the list, not for its other entries.
  if (const TextEntry *entry = FindTextEntry(name); entry && name == entry->name)
    return entry->english;
  return name;
}

// An unknown key keeps its opening brace, so "{{x}" with x = 5 becomes "{5"; an unclosed brace
// ends the scan and the rest is copied unchanged.
std::string FillText(std::string text, std::initializer_list<TextValue> values) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('{', at);
    if (open == std::string::npos)
      break;
    const size_t close = text.find('}', open + 1);
    if (close == std::string::npos)
      break;
    const std::string key = text.substr(open + 1, close - open - 1);
    auto value = std::find_if(values.begin(), values.end(),
                              [&](const TextValue &v) { return v.name == key; });
    if (value == values.end()) {
      out.append(text, at, open + 1 - at); // the brace stays, and what follows is looked at
      at = open + 1;
      continue;
    }
    out.append(text, at, open - at);
    out += value->text;
    at = close + 1;
  }
  out.append(text, at, std::string::npos);
  return out;
}

std::string Text(const std::string &name, std::initializer_list<TextValue> values) {
  return FillText(Text(name), values);
}

// A language that gives any entry of the list replaces the whole built-in list, ordered by number
// with gaps closed (.1 and .3 give two items); otherwise the English entries come in BuiltInTexts
// order.
std::vector<std::string> TextList(const std::string &prefix) {
  std::map<long, std::string> own;
  for (const auto &[name, text] : loaded().texts)
    if (long n = entryNumber(name, prefix); n > 0)
      own[n] = text;
  std::vector<std::string> list;
  if (!own.empty()) {
    for (const auto &[n, text] : own)
      list.push_back(text);
    return list;
  }
  for (const TextEntry &entry : BuiltInTexts())
    if (entryNumber(entry.name, prefix) > 0)
      list.push_back(entry.english);
  return list;
}
