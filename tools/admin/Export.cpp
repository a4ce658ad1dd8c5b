// export and query: reading the results while a run may be going on.
#include "tools/admin/Admin.h"

#include "database/ConfigurationColumns.h"
#include "results/Export.h"
#include "tools/admin/ConfigFiles.h"
#include "tools/admin/Progress.h"
#include "tools/admin/Roster.h"
#include "tools/admin/Texts.h"
#include "platform/store/Store.h"

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <set>

namespace admin {
namespace {

// The participants the filter selects, by the export's own condition: a query of Subject and
// Version, whose parameters it adds to `params`.
std::string chosenParticipants(const ParticipantFilter &filter, std::vector<store::Value> &params) {
  std::vector<store::Value> once;
  const std::string condition = ParticipantCondition(filter, once);
  // The condition appears in both halves of the union, so its parameters are appended once per
  // half, in the order the placeholders occur.
  for (int table = 0; table < 2; ++table)
    params.insert(params.end(), once.begin(), once.end());
  // The union drops duplicate (Subject, Version) pairs, so a participant with rows in both tables
  // counts once.
  return "select Subject, Version from datSubject where " + condition +
         " union select Subject, Version from datExperimentTrials where " + condition;
}

// How many participants the filter selects. Without a filter, all of them, however few: an
// empty database exports empty tables.
support::Result<std::int64_t> participantsChosen(store::Database &db,
                                                 const ParticipantFilter &filter) {
  // Without any filter, 1 is returned instead of a count: the result only feeds runExport's zero
  // check, so an empty database still exports.
  if (filter.version.empty() && filter.login.empty() && filter.since.empty() &&
      filter.session.empty())
    return std::int64_t(1);
  std::vector<store::Value> params;
  const std::string chosen = chosenParticipants(filter, params);
  // Wrapping the union as a derived table makes count(*) count its distinct pairs rather than each
  // half separately.
  VENTORA_TRY_ASSIGN(
      auto rs, db.OpenRecordset(store::Source::query(
                                    "select count(*) as n from (" + chosen + ") as chosen", params),
                                store::RecordsetType::Snapshot));
  VENTORA_TRY_ASSIGN(auto n, rs.Field("n"));
  return n.asInteger();
}

// What the export says of the text cells that begin like a formula: how many, in which files,
// and whether they were made inert.
void reportFormulas(const FormulaCells &found, TextCells cells) {
  // No file listed means no text cell began like a formula, and a single line says so.
  if (found.files.empty()) {
    std::cout << "No text cell begins with =, +, -, @, a tab or a carriage return.\n";
    return;
  }
  // The total is summed over all files, and the verb agrees with it: 1 gives "cell begins", 2
  // gives "cells begin".
  const long long total = found.total();
  std::cout << total << (total == 1 ? " text cell begins" : " text cells begin")
            << " with =, +, -, @, a tab or a carriage return, which a spreadsheet may run as a "
               "formula:";
  // Each pair is printed as its two parts separated by a space; the first entry follows a space
  // and later ones follow a comma.
  for (size_t i = 0; i < found.files.size(); ++i)
    std::cout << (i ? ", " : " ") << found.files[i].first << " " << found.files[i].second;
  // The closing sentence depends on how the cells were written, so the reader knows whether
  // --spreadsheet is still needed.
  if (cells == TextCells::Inert)
    std::cout << ". They were written with a single quote before them, which a spreadsheet "
                 "shows as text.\n";
  else
    std::cout << ". They were written exactly as recorded; export --spreadsheet writes them "
                 "inert for opening in a spreadsheet.\n";
}

// Used only in the "nothing exported" message; it names each filter that was given, in a fixed
// order.
std::string describe(const ParticipantFilter &filter) {
  std::vector<std::string> parts;
  if (!filter.version.empty())
    parts.push_back("the version \"" + filter.version + "\"");
  if (!filter.login.empty())
    parts.push_back("the login \"" + filter.login + "\"");
  if (!filter.since.empty())
    parts.push_back("rows dated " + filter.since + " or later");
  if (!filter.session.empty())
    parts.push_back("the session \"" + filter.session + "\"");
  std::string text;
  // For example, version, login and since give "the version "A", the login "b" and rows dated
  // 2024-01-01 or later": the first part has no separator, the last gets " and ", and the rest get
  // ", ".
  for (size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

// The folder of the exported versions' configuration, beside the results.
constexpr const char *ConfigFolder = "config";

// The versions the filter's participants played, in lower case (versions compare so).
support::Result<std::set<std::string>> versionsChosen(store::Database &db,
                                                      const ParticipantFilter &filter) {
  std::vector<store::Value> params;
  const std::string chosen = chosenParticipants(filter, params);
  VENTORA_TRY_ASSIGN(
      auto rs,
      db.OpenRecordset(
          store::Source::query("select distinct Version from (" + chosen + ") as chosen", params),
          store::RecordsetType::Snapshot));
  std::set<std::string> out;
  // Versions differing only in letter case collapse into one entry here, matching the lower-cased
  // comparison in configurationFiles.
  for (; !rs.Eof(); rs.MoveNext()) {
    VENTORA_TRY_ASSIGN(auto v, rs.Field("Version"));
    out.insert(config::lower(v.asText()));
  }
  return out;
}

// The files `config export` writes, with only the rows of the exported versions: their tblSetup
// rows, their label rows and the delay scenarios they use, for <folder>/config. So the data set
// says what each condition was, and `config import` reads it back.
support::Result<std::vector<ExtraFile>> configurationFiles(store::Database &db,
                                                           const ParticipantFilter &filter) {
  // The version set is computed once; every configuration table is filtered against it.
  VENTORA_TRY_ASSIGN(auto versions, versionsChosen(db, filter));
  std::vector<ExtraFile> files;
  std::set<std::string> scenarios; // the DelayScenario values of the versions kept, as text
  std::set<std::string> languages; // their Language values, as written
  for (const auto &name : ConfigurationTables()) {
    // Key order keeps the exported files stable from one export to the next.
    VENTORA_TRY_ASSIGN(auto table, config::readTable(db, name, config::RowOrder::ByKey));
    const bool setup = name == "tblSetup", delays = name == "tblDelayScenarios";
    // tblSetup is filtered on "Version", tblDelayScenarios on "DelayScenario", and every other
    // table on "version".
    const size_t by = delays ? config::columnIndex(table, "DelayScenario")
                             : config::columnIndex(table, setup ? "Version" : "version");
    std::vector<std::vector<store::Value>> kept;
    // `scenarios` is filled only while tblSetup is read, so delay scenario rows survive only when
    // tblSetup comes before tblDelayScenarios in ConfigurationTables().
    for (auto &row : table.rows) {
      // A Null key reads as empty text.
      const std::string key = row[by].isNull() ? std::string() : row[by].asText();
      // Versions compare in lower case, but scenarios compare as the exact text tblSetup held.
      if (delays ? scenarios.count(key) == 0 : versions.count(config::lower(key)) == 0)
        continue;
      if (setup) {
        const store::Value &scenario = row[config::columnIndex(table, "DelayScenario")];
        if (!scenario.isNull())
          scenarios.insert(scenario.asText());
        const store::Value &language = row[config::columnIndex(table, "Language")];
        // An empty Language is skipped as well as a Null one, so no texts file is attempted for
        // it.
        if (!language.isNull() && !language.asText().empty())
          languages.insert(language.asText());
      }
      // Moving out of table.rows is safe because table.rows is replaced by `kept` right after the
      // loop.
      kept.push_back(std::move(row));
    }
    table.rows = std::move(kept);
    // A table is written even when no row is kept, as a file holding only its header.
    files.push_back({ConfigFolder, name + ".csv", config::tableCsv(table)});
  }
  // What each column means travels with the data set, as `config export` writes it.
  files.push_back({ConfigFolder, config::ColumnsFileName, config::columnsCsv()});
  // And what the participants read, in each language played: the file `texts export` writes.
  std::set<std::string> written; // languages compare without letter case
  // `languages` sorts by exact text, so of "DE" and "de" the upper-case spelling comes first and
  // names the file; `written` then skips the other spelling.
  for (const std::string &language : languages) {
    // A Language that is no tag has no texts (an import refuses it), nor a file name.
    if (!texts::LanguageFault(language).empty() || !written.insert(config::lower(language)).second)
      continue;
    VENTORA_TRY_ASSIGN(auto rows, ReadTextRows(db, language));
    files.push_back({ConfigFolder, "texts-" + language + ".csv", texts::TextsCsv(language, rows)});
  }
  return files;
}

int runExport(const Arguments &args, Context &context) {
  std::string dbPath = databasePath(args);
  const std::string &folder = args.operands()[0];
  ParticipantFilter filter{args.value("--version"), args.value("--login"), args.value("--since"),
                           args.value("--session")};
  // --since is checked before the database is opened, so a malformed date fails as a usage error
  // with nothing read.
  if (!filter.since.empty() && !IsIsoDate(filter.since))
    throw UsageError("export: --since needs a date written YYYY-MM-DD, not \"" + filter.since +
                     "\"");
  // One snapshot for all tables; a running program goes on writing meanwhile.
  auto db = OpenForReport(dbPath, context, "export", filter);
  if (!db)
    return fail(db.error().message);
  // Zero participants is refused before the folder is created, so a filter that selects nobody
  // leaves nothing behind on disk.
  if (auto chosen = participantsChosen(db.value(), filter); !chosen)
    return fail(chosen.error().message);
  else if (*chosen == 0)
    return fail("no participant of " + dbPath + " has " + describe(filter) + "; nothing exported");
  std::error_code error;
  // The error code is not checked on its own: an existing folder is fine, and only a missing
  // folder fails, with the error's message when one was set.
  std::filesystem::create_directories(folder, error);
  if (!std::filesystem::is_directory(folder))
    return fail("cannot create the folder " + folder +
                (error ? ": " + error.message() : std::string()));
  const TextCells cells = args.has("--spreadsheet") ? TextCells::Inert : TextCells::Exact;
  // The configuration files are built from the same snapshot as the results and handed to
  // ExportResults together with them.
  auto configuration = configurationFiles(db.value(), filter);
  if (!configuration)
    return fail(configuration.error().message);
  Progress progress("exporting");
  FormulaCells formulas;
  // Each file's progress is reported with its row count; the second number is always 0.
  auto status = ExportResults(
      db.value(), folder, filter,
      [&](const std::string &file, long long rows) { progress.update(rows, 0, file); }, cells,
      &formulas, configuration.value());
  // The progress display is closed before the status is checked, so a failure message starts on a
  // fresh line.
  progress.done();
  if (!status)
    return fail(status.error().message);
  std::cout << "Wrote the result tables of " << dbPath << ", " << AssignmentsTable << ".csv, "
            << YearsFileName << " and " << CodebookFileName << " to " << folder
            << ", and the configuration of the versions they played to " << folder << "/"
            << ConfigFolder << ".\n";
  // The formula report follows the success line and is printed only when the export succeeded.
  reportFormulas(formulas, cells);
  return 0;
}

int runQuery(const Arguments &args, Context &context) {
  std::string dbPath = databasePath(args);
  const std::string &sql = args.operands()[0];
  // The snapshot is opened directly with the database key, not through OpenForReport, so no
  // participant filter applies.
  store::Key key(passwordFor(dbPath, context));
  auto db = store::Database::OpenSnapshot(dbPath, key);
  if (!db)
    return fail(cannotOpen(dbPath, db.error(), context));
  auto rs = db->OpenPersonsQuery(sql);
  if (!rs)
    return fail(rs.error().message);
  // The header comes from the recordset's columns, so a statement that yields no rows still prints
  // its header line.
  auto columns = rs->Columns();
  for (size_t i = 0; i < columns.size(); ++i)
    std::cout << (i ? "," : "") << CsvField(store::Value(columns[i]));
  std::cout << "\n";
  for (; !rs->Eof(); rs->MoveNext()) {
    for (size_t i = 0; i < columns.size(); ++i) {
      auto v = rs->Field(columns[i]);
      // A field that cannot be read becomes an empty cell, and the rest of the row is still
      // printed.
      std::cout << (i ? "," : "") << (v ? CsvField(v.value()) : std::string());
    }
    std::cout << "\n";
  }
  return 0;
}

} // namespace

Command exportCommand() {
  return {"export",
          "[--db FILE | --server URI] [--version V] [--login L] [--since DATE] [--session LABEL] "
          "[--spreadsheet] FOLDER",
          "Writes the results, a table of years and a codebook as CSV files into FOLDER.\n"
          "The result tables (datSubject, datExperimentTrials, datTrialSummary,\n"
          "datUserTimesSummary, datQuestionnaire) as they are, datAssignments.csv (how each\n"
          "participant came to its version, at which seat, in which session), years.csv with one\n"
          "row per participant and year (decision, arriving emissions, absorption, stock, cost,\n"
          "decision time, seat, session, date and the delays in force) and codebook.csv, which\n"
          "explains every column of every file. FOLDER/config receives the configuration of the\n"
          "versions the exported participants played, in the files `config export` writes (only\n"
          "those versions' rows and the delay scenarios they use), so that the data set says what\n"
          "each condition was.\n"
          "It reads one snapshot that never holds up a running program. The files are written\n"
          "under temporary names and replace those of an earlier export only once all are\n"
          "complete: a full disk or an interruption leaves the earlier export as it was.\n"
          "Text is written exactly as recorded, for R and pandas. A spreadsheet runs a cell that\n"
          "begins with =, +, -, @, a tab or a carriage return as a formula, and participants type\n"
          "logins, countries and answers: the export says how many text cells begin so, and in\n"
          "which files. With --spreadsheet such text cells get a single quote before them (and\n"
          "quotes around them), which a spreadsheet shows as text; numbers, negative ones too,\n"
          "stay numbers, since only text columns hold what people typed.\n",
          {databaseOption(),
           serverOption(),
           {"--version", "V", "only the participants of version V"},
           {"--login", "L", "only the participant with login L"},
           {"--since", "DATE",
            "only participants with rows dated DATE (YYYY-MM-DD) or later;\n"
            "                        their runs are exported whole"},
           {"--session", "LABEL", "only the participants recorded with the lab session LABEL"},
           {"--spreadsheet", "", "write text cells that begin like a formula inert (see above)"}},
          1,
          1,
          runExport};
}

// runQuery refuses nothing itself: it passes the statement to OpenPersonsQuery and prints any
// error that comes back.
Command queryCommand() {
  return {"query",
          "[--db FILE | --server URI] SQL",
          "Runs one statement that only reads and prints its rows as CSV with a header line.\n"
          "Statements that would change the database are refused, and so on a server are\n"
          "functions with side effects (pg_sleep, set_config, nextval, ...); a query on a\n"
          "server is stopped after five minutes.\n",
          {databaseOption(), serverOption()},
          1,
          1,
          runQuery};
}

} // namespace admin
