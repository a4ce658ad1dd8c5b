// Writing the result tables as CSV files.
#include "Export.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Built once on first call; the returned reference stays valid for the rest of the program.
const std::vector<std::string> &ResultTables() {
  static const std::vector<std::string> tables = {"datSubject", "datExperimentTrials",
                                                  "datTrialSummary", "datUserTimesSummary",
                                                  "datQuestionnaire"};
  return tables;
}

// Null gives an empty field and non-text values keep asText's form unquoted; text is quoted only
// when it holds a comma, quote, CR or LF, each quote doubled, so 5" pipe becomes "5"" pipe".
std::string CsvField(const store::Value &value) {
  if (value.isNull())
    return {};
  std::string text = value.asText();
  if (!value.isText())
    return text;
  if (text.find_first_of(",\"\r\n") == std::string::npos)
    return text;
  std::string quoted = "\"";
  for (char ch : text) {
    if (ch == '"')
      quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
}

support::Status ExportTables(store::Database &db, const std::vector<std::string> &tables,
                             const std::string &folder) {
  for (const auto &table : tables) {
    // The table name goes into the query text as given, and ORDER BY ID needs an ID column; the
    // first table that fails stops the loop, leaving files already written in place.
    auto rs = db.OpenRecordset(store::Source::query("SELECT * FROM " + table + " ORDER BY ID"),
                               store::RecordsetType::Snapshot);
    if (!rs)
      return rs.error();
    std::string out;
    auto columns = rs->Columns();
    for (size_t i = 0; i < columns.size(); ++i)
      out += (i ? "," : "") + CsvField(store::Value(columns[i]));
    out += "\n";
    for (; !rs->Eof(); rs->MoveNext()) {
      for (size_t i = 0; i < columns.size(); ++i) {
        auto v = rs->Field(columns[i]);
        // A column that cannot be read becomes an empty field, so every line keeps the header's
        // column count.
        out += (i ? "," : "") + (v ? CsvField(v.value()) : std::string());
      }
      out += "\n";
    }
    std::string path = folder + "/" + table + ".csv";
    // O_TRUNC replaces an existing file's content; the 0600 mode applies only when the file is
    // created, so an existing file keeps its mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
      return support::Error{errno, "cannot write " + path + ": " + std::strerror(errno)};
    // The whole table goes out in one write; anything short of its full size counts as failure.
    bool ok = ::write(fd, out.data(), out.size()) == ssize_t(out.size());
    ::close(fd);
    if (!ok)
      return support::Error{errno, "cannot write " + path + ": " + std::strerror(errno)};
  }
  return support::success();
}
