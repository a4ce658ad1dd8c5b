// The texts of a language as the file a translator edits (texts.csv: Language, Name, English,
// Text, in the cell rules of the configuration's files), and the languages shipped beside the
// program that init loads into a new database.
#pragma once

#include "database/Texts.h"
#include "platform/store/Store.h"
#include "platform/support/Result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace admin::texts {

// The names of the {…} values in a text, in order, each once.
std::vector<std::string> ValuesIn(const std::string &text);

// The {…} values `entry` allows, as written in its catalogue line.
std::vector<std::string> AllowedValues(const TextEntry &entry);

// The file of one language: every name of the catalogue in reading order with its English and
// the language's own text (empty where it has none), then the language's rows the catalogue
// does not know, with an empty English.
std::string TextsCsv(const std::string &language, const std::vector<TextRow> &rows);

// What a texts file holds: its languages (also those whose every Text is empty) and the rows
// with a text. A row with an empty Text is left out: its name shows in English.
struct TextsFile {
  std::vector<std::string> languages;
  std::vector<TextRow> rows;
  size_t empty = 0; // rows left out
};

// A language as a version's Language names it: a tag such as de, de-CH or en_GB. Returns what
// is wrong with `language`, or an empty text when nothing is.
std::string LanguageFault(const std::string &language);

// The rows of a texts file, each checked: a language, a name the program knows, once per
// language, and only the {…} values that name knows. The error names the file, and for each
// faulty row its line and name, one row a line.
support::Result<TextsFile> ReadTextsFile(const std::filesystem::path &path);

// Replaces the stored rows of each of `languages` (compared without letter case) by those of
// `rows`, inside the caller's transaction.
support::Status ReplaceTexts(store::Database &db, const std::vector<std::string> &languages,
                             const std::vector<TextRow> &rows);

// The languages of the files `folder`/*.csv, each file named after its language (de.csv), into
// the database at `where`, in one transaction. A folder that does not exist loads nothing. Sets
// `loaded` to the languages loaded; a file that cannot be read or holds a fault is left out, and
// what is wrong with it goes to `skipped` (a database without one of the languages is still
// whole, and a lab may well play English only).
support::Status LoadTextFolder(const std::string &where, const store::Key &key,
                               const std::filesystem::path &folder,
                               std::vector<std::string> &loaded, std::vector<std::string> &skipped);

} // namespace admin::texts
