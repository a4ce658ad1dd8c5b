// The texts of one visit: the built-in English (database/Texts.h) with the rows of tblTexts of
// the visit's language in place of the names that language gives. The lookup is the `texts`
// library, which needs no database; LoadTexts and LoginLanguage read it (the `database`
// library, VisitTextsLoad.cpp).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// A value a text fills into its {Name}: a number is written as the forms have always written
// it (GeneralText), so that the English stays byte for byte what it was.
struct TextValue {
  TextValue(const char *name, double number);
  TextValue(const char *name, int number);
  TextValue(const char *name, long long number);
  TextValue(const char *name, std::string text);
  TextValue(const char *name, const char *text);
  std::string name;
  std::string text;
};

// Makes `language` the visit's: its rows of tblTexts are read once, through OpenTable like
// every other read. An empty language is the built-in English and reads nothing, so a
// database from before tblTexts still plays. Loading the language already loaded reads
// nothing again.
void LoadTexts(const std::string &language);
// The rows of a language given directly (tests, and a language read elsewhere).
void UseTexts(const std::string &language,
              const std::vector<std::pair<std::string, std::string>> &rows);
// The language loaded; empty: English.
const std::string &TextLanguage();

// The text of `name` in the visit's language, or its English when the language lacks it. A name
// the program does not know and the language does not give is returned as it is, so a missing
// text shows where it belongs instead of vanishing.
std::string Text(const std::string &name);
// The same with each {Name} of `values` filled in; a {…} the values do not name stays as it is.
std::string Text(const std::string &name, std::initializer_list<TextValue> values);
std::string FillText(std::string text, std::initializer_list<TextValue> values);
// The entries of a numbered list ("frmNewSubject.cboMajor" gives ".1", ".2", ...): the
// language's own when it gives any entry of the list (a list mixed from two languages would
// make no sense to anyone), otherwise the English. The language's entries are taken in the
// order of their numbers; gaps in the numbering are skipped.
std::vector<std::string> TextList(const std::string &prefix);

// The language of the forms shown before a version is chosen (the splash and the login): the
// language of the versions the seat's settings assign when they share one, else English (empty).
// `versions`: the seat's assigned versions; none, when its settings assign none.
std::string LoginLanguage(const std::vector<std::string> &versions);
