// The texts a participant reads (captions, instruction paragraphs, messages, list entries, the
// questionnaire, the earnings message), by language and name. The built-in English texts are
// the default of every name a language leaves out; a language's own rows live in tblTexts.
#pragma once

#include "platform/store/Store.h"
#include "platform/support/Result.h"

#include <map>
#include <span>
#include <string>
#include <vector>

// One text the program shows, as it is built in.
struct TextEntry {
  const char *name;    // "frmLogin.lblLogin", "frmInstructions.lblPara9", "Tasks1.Question.1"
  const char *english; // the built-in text, with its {…} values in braces
  const char *values;  // the {…} names the text may use, separated by commas; "" when none
};

// Every name the program knows, in the order a participant meets them. A list's entries and
// the questionnaire's questions are numbered names ("frmNewSubject.cboMajor.1", ...,
// "Tasks1.Question.3"): a language may give more or fewer of them than English has.
std::span<const TextEntry> BuiltInTexts();

// The built-in entry of `name`, or of the list it is numbered in; null for a name the program
// does not know.
const TextEntry *FindTextEntry(const std::string &name);

// One row of tblTexts.
struct TextRow {
  std::string language;
  std::string name;
  std::string text;
};

// The rows of tblTexts of one language (compared without letter case), or of every language
// when `language` is empty, ordered by language and then as BuiltInTexts orders the names.
support::Result<std::vector<TextRow>> ReadTextRows(store::Database &db,
                                                   const std::string &language);

// Replaces every row of each language that `rows` holds by `rows`, in one transaction.
support::Status WriteTextRows(store::Database &db, const std::vector<TextRow> &rows);
