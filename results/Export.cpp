// Writing the result tables, the year table and the codebook as CSV files.
#include "results/Export.h"

#include "results/Codebook.h"
#include "platform/support/Durable.h"
#include "results/Csv.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every line, the header included, ends with CR LF.
constexpr const char *LineEnd = "\r\n";
// Bytes gathered before they go to the file.
constexpr size_t WriteChunk = 1 << 20;

support::Error systemError(const std::string &what, const std::string &path) {
  // errno is copied first, before building the message can change it.
  const int number = errno;
  return support::Error::io(number, "cannot " + what + " " + path + ": " + std::strerror(number));
}

// One file of an export, written under a temporary name in the folder until the whole set is
// written.
class PendingFile {
public:
  // The temporary name sits in the same folder as the final one and begins with a dot; its six X's
  // are for mkostemp to replace.
  PendingFile(std::string folder, std::string name)
      : final_(folder + "/" + name), temporary_(folder + "/." + name + ".XXXXXX") {}
  // A file not yet published is closed and its temporary removed, so any early return from
  // exportSet leaves no temporary behind.
  ~PendingFile() { discard(); }
  PendingFile(const PendingFile &) = delete;
  PendingFile &operator=(const PendingFile &) = delete;

  support::Status open() {
    // mkostemp rewrites the X's of temporary_ in place, so temporary_ afterwards holds the real
    // name that publish and discard use.
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0)
      return systemError("create a file in the folder of", final_);
    // created_ is set only once the file exists, so discard never unlinks a name that mkostemp did
    // not create.
    created_ = true;
    ::fchmod(fd_, 0600);
    return support::success();
  }

  std::string &buffer() { return buffer_; }

  // Writes what the buffer holds once it is large.
  support::Status flushIfFull() {
    // Callers call this after each row, so the buffer passes WriteChunk (1 MiB) by at most one row
    // before it is written.
    return buffer_.size() >= WriteChunk ? flush() : support::success();
  }

  support::Status flush() {
    const char *p = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
      // Short writes are resumed from where they stopped, EINTR is retried, and a write of zero
      // bytes is reported as ENOSPC.
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        if (n == 0)
          errno = ENOSPC;
        return systemError("write", final_);
      }
      p += n;
      left -= size_t(n);
    }
    buffer_.clear();
    return support::success();
  }

  // Everything written and on the disk; the file is complete under its temporary name.
  support::Status finish() {
    // The order is flush, fsync, then close; a failing close is reported as a failed write as
    // well.
    if (auto st = flush(); !st)
      return st;
    if (::fsync(fd_) != 0)
      return systemError("write", final_);
    const int fd = fd_;
    // fd_ is cleared before close, so discard never closes the descriptor a second time, even when
    // close fails.
    fd_ = -1;
    if (::close(fd) != 0)
      return systemError("write", final_);
    return support::success();
  }

  // rename replaces any earlier file of that name in one step; published_ then keeps discard from
  // unlinking it.
  support::Status publish() {
    if (::rename(temporary_.c_str(), final_.c_str()) != 0)
      return systemError("replace", final_);
    published_ = true;
    return support::success();
  }

  // It can run more than once: a second call finds fd_ at -1 and created_ false and does nothing.
  void discard() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
    if (created_ && !published_)
      ::unlink(temporary_.c_str());
    created_ = false;
  }

private:
  std::string final_;
  std::string temporary_;
  std::string buffer_;
  int fd_ = -1;
  bool created_ = false;   // the temporary file exists
  bool published_ = false; // it has taken the place of the final file
};

// Writes the cells of one file, and counts its text cells that begin like a formula.
class CellWriter {
public:
  // Each file gets its own CellWriter, so the formula count is per file.
  explicit CellWriter(TextCells cells) : cells_(cells) {}

  void field(std::string &out, const store::Value &value) {
    // Formula-like cells are counted whether the mode is Exact or Inert, so `found` hears of them
    // either way.
    if (value.isText() && BeginsLikeAFormula(value.asText()))
      ++formulas_;
    out += CsvField(value, cells_);
  }

  void row(std::string &out, const std::vector<store::Value> &values) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (i)
        out += ',';
      field(out, values[i]);
    }
    out += LineEnd;
  }

  void header(std::string &out, const std::vector<std::string> &columns) {
    // Column names become text values, so the header is quoted and made inert by the same rules as
    // any text cell.
    row(out, std::vector<store::Value>(columns.begin(), columns.end()));
  }

  long long formulas() const { return formulas_; }

private:
  TextCells cells_;
  long long formulas_ = 0;
};

// The columns of a table, from a query that returns no row.
support::Result<std::vector<std::string>> columnsOf(store::Database &db, const std::string &table) {
  // WHERE 1 = 0 matches no row, so only the column list of the snapshot is read.
  VENTORA_TRY_ASSIGN(
      auto rs, db.OpenRecordset(store::Source::query("SELECT * FROM " + table + " WHERE 1 = 0"),
                                store::RecordsetType::Snapshot));
  return rs.Columns();
}

// Where the columns a year-row builder needs stand among a table's columns; empty when the table
// lacks one of them.
std::vector<size_t> positions(const std::vector<std::string> &columns,
                              const std::vector<std::string> &wanted) {
  // The result follows the order of `wanted`: columns {A, Subject, Version} and wanted {Version,
  // Subject} give {2, 1}.
  std::vector<size_t> out;
  for (const auto &w : wanted) {
    auto it = std::find(columns.begin(), columns.end(), w);
    if (it == columns.end())
      return {};
    out.push_back(size_t(it - columns.begin()));
  }
  return out;
}

// Writes the table's rows; rows of the event log and of the year summaries also go to the
// builder of years.csv, which thus needs no reading of its own.
support::Status writeTable(store::Database &db, const std::string &table,
                           const ParticipantFilter &filter, PendingFile &file,
                           std::vector<std::string> &columns, YearRowBuilder &years,
                           const ExportProgress &progress, CellWriter &cells) {
  // The names also go back through `columns`, for the codebook to describe.
  VENTORA_TRY_ASSIGN(auto names, columnsOf(db, table));
  columns = names;
  std::string &out = file.buffer();
  cells.header(out, columns);
  std::vector<store::Value> params;
  // ParticipantCondition fills `params` with the values that go with `condition`.
  const std::string condition = ParticipantCondition(filter, params);
  std::vector<size_t> feed;
  // The builder method is chosen by table name; for any other table, or one lacking a wanted
  // column, feed stays empty and the builder is never called.
  void (YearRowBuilder::*add)(const std::vector<const store::Value *> &) = nullptr;
  if (table == "datExperimentTrials") {
    feed = positions(columns, YearEventColumns());
    add = &YearRowBuilder::addEvent;
  } else if (table == "datTrialSummary") {
    feed = positions(columns, YearSummaryColumns());
    add = &YearRowBuilder::addSummary;
  } else if (table == AssignmentsTable) {
    feed = positions(columns, {"Subject", "Version", "Seat", "Session"});
    add = &YearRowBuilder::addAssignment;
  } else if (table == "datSubject") {
    // A register made before seats were recorded has no Seat: its runs' seat stays empty.
    feed = positions(columns, {"Subject", "Version", "Seat"});
    add = &YearRowBuilder::addRegistration;
  }
  // fed is reused for every row; its pointers point into the current row's values and are set
  // again for each row.
  std::vector<const store::Value *> fed(feed.size());
  return ForEachRow(
      db, table, columns, condition, params,
      [&](const std::vector<store::Value> &values) {
        // The row goes to the CSV buffer first, then its wanted fields to the year builder.
        cells.row(out, values);
        if (!feed.empty()) {
          for (size_t i = 0; i < feed.size(); ++i)
            fed[i] = &values[feed[i]];
          (years.*add)(fed);
        }
        // The callback's result is flushIfFull's status, so a failed write comes back as a
        // failure.
        return file.flushIfFull();
      },
      [&](long long rows) {
        if (progress)
          progress(table + ".csv", rows);
      });
}

// An empty optional becomes a Null value, which CsvField writes as an empty field.
store::Value optional(const std::optional<double> &v) {
  return v ? store::Value(*v) : store::Value();
}

support::Status writeYears(const YearRowBuilder &years, PendingFile &file, CellWriter &cells) {
  std::string &out = file.buffer();
  cells.header(out, YearColumns());
  for (const YearRow &r : years.rows()) {
    // These 19 values must stay in the order of the 19 names of YearColumns, or the cells end up
    // under the wrong headers.
    cells.row(out,
              {r.login, r.version, r.year,
               r.calendarYear ? store::Value(*r.calendarYear) : store::Value(), optional(r.fossil),
               optional(r.deforestation), r.arriving, r.absorption, optional(r.stock),
               optional(r.goalLower), optional(r.goalUpper), optional(r.cost),
               optional(r.totalCost), optional(r.decisionSeconds), r.seat, r.session, r.date,
               r.inflowDelay ? store::Value(*r.inflowDelay) : store::Value(),
               r.outflowDelay ? store::Value(*r.outflowDelay) : store::Value()});
    if (auto st = file.flushIfFull(); !st)
      return st;
  }
  return support::success();
}

struct Written {
  std::string file;
  std::vector<std::string> columns;
};

// Nothing is written to the file here; the buffer goes to the disk only in finish.
void writeCodebook(const std::vector<Written> &files, PendingFile &out, CellWriter &cells) {
  static const std::vector<std::string> columns = {"file", "column", "type", "unit", "meaning"};
  std::string &text = out.buffer();
  cells.header(text, columns);
  std::vector<Written> all = files;
  // codebook.csv's own five columns are added, so the codebook also describes itself.
  all.push_back({CodebookFileName, columns});
  for (const Written &w : all)
    for (const std::string &column : w.columns) {
      // A column with no entry still gets a row, with empty type and unit and a note for its
      // meaning.
      const CodebookEntry *e = FindCodebookEntry(w.file, column);
      if (e)
        cells.row(text, {w.file, column, e->type, e->unit, e->meaning});
      else
        cells.row(text,
                  {w.file, column, "", "", "a column this version of the tool does not know"});
    }
}

// One export at a time in a folder: held for the whole export, so that the files left by an
// export that was killed can be told from those of one still at work. The lock file goes with
// the export that made it, leaving the folder to the researcher's files.
class FolderLock {
public:
  // fd_ below zero means take never opened the lock file.
  ~FolderLock() {
    if (fd_ < 0)
      return;
    // Removed while still held: an export that opened it meanwhile finds its file gone from
    // the folder once it holds it, and does not count it as the folder's lock.
    if (held_)
      ::unlink(path_.c_str());
    ::close(fd_);
  }
  // Opens or creates the lock file and asks for an exclusive lock without waiting; a refused lock
  // means another export holds the folder.
  support::Status take(const std::string &folder) {
    path_ = folder + "/" + LockName;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
      return systemError("create", path_);
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int number = errno;
      return support::Error::io(number, "another export is writing into " + folder);
    }
    // Comparing inode and device of the open file with those at the path catches a lock file that
    // another export unlinked after this one opened it; a lock on that file would keep no one out.
    struct stat held {
    }, named{};
    if (::fstat(fd_, &held) != 0 || ::stat(path_.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev)
      return support::Error::io(EBUSY, "another export is writing into " + folder);
    // held_ is set only after both checks pass, so only the real holder unlinks the lock file.
    held_ = true;
    return support::success();
  }
  static constexpr const char *LockName = ".ventora-export.lock";

private:
  std::string path_;
  int fd_ = -1;
  bool held_ = false;
};

// A temporary file of a set: "." + the file's name + "." + six characters.
bool isTemporaryOf(const std::string &entry, const std::vector<std::string> &names) {
  // "." + name + "." + six characters makes name.size() + 8: for years.csv (9 characters) a
  // temporary has 17.
  for (const auto &name : names)
    if (entry.size() == name.size() + 8 && entry[0] == '.' &&
        entry.compare(1, name.size(), name) == 0 && entry[name.size() + 1] == '.')
      return true;
  return false;
}

// Removes the temporary files an export left when it was killed before it could.
void removeLeftovers(const std::string &folder, const std::vector<std::string> &names) {
  std::error_code error;
  // The error_code overloads are used, so a folder that cannot be listed or a file that cannot be
  // removed is not reported.
  for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (isTemporaryOf(name, names))
      std::filesystem::remove(entry.path(), error);
  }
}

support::Status exportSet(store::Database &db, const std::vector<std::string> &tables,
                          const std::string &folder, const ParticipantFilter &filter,
                          bool withYearsAndCodebook, const ExportProgress &progress,
                          TextCells textCells, FormulaCells *found,
                          const std::vector<ExtraFile> &extra) {
  // The lock is declared before `pending`, so it is released only after every unpublished
  // temporary has been discarded.
  FolderLock lock;
  if (auto st = lock.take(folder); !st)
    return st;
  std::vector<std::string> names;
  for (const auto &table : tables)
    names.push_back(table + ".csv");
  if (withYearsAndCodebook) {
    names.push_back(YearsFileName);
    names.push_back(CodebookFileName);
  }
  // Leftovers are removed only while the lock is held, so no running export's temporaries can be
  // among them.
  removeLeftovers(folder, names);
  std::vector<std::string> extraFolders;
  for (const ExtraFile &file : extra) {
    const std::string where = folder + "/" + file.folder;
    std::error_code error;
    // Each extra folder is created and cleared of leftovers before any file is written; a folder
    // named by several extra files is listed only once for syncing.
    std::filesystem::create_directories(where, error);
    if (error)
      return support::Error::io(error.value(),
                                "cannot create the folder " + where + ": " + error.message());
    removeLeftovers(where, {file.name});
    if (std::find(extraFolders.begin(), extraFolders.end(), where) == extraFolders.end())
      extraFolders.push_back(where);
  }

  std::vector<std::unique_ptr<PendingFile>> pending;
  std::vector<Written> written;
  YearRowBuilder years;
  FormulaCells formulas;
  // Only files with at least one formula-like cell are recorded.
  auto counted = [&](const std::string &name, const CellWriter &cells) {
    if (cells.formulas() > 0)
      formulas.files.emplace_back(name, cells.formulas());
  };
  auto start = [&](const std::string &name,
                   const std::string &in = {}) -> support::Result<PendingFile *> {
    // An empty `in` means the export's folder; the file is opened at once and `pending` owns it
    // until exportSet returns.
    pending.push_back(std::make_unique<PendingFile>(in.empty() ? folder : in, name));
    VENTORA_TRY(pending.back()->open());
    return pending.back().get();
  };
  for (const std::string &table : tables) {
    // Each table's file is finished (flushed, synced and closed) before the next is started.
    VENTORA_TRY_ASSIGN(auto file, start(table + ".csv"));
    Written w{table + ".csv", {}};
    CellWriter cells(textCells);
    if (auto st = writeTable(db, table, filter, *file, w.columns, years, progress, cells); !st)
      return st;
    if (auto st = file->finish(); !st)
      return st;
    counted(w.file, cells);
    written.push_back(std::move(w));
  }
  // years.csv comes after the tables because the builder is fed while they are written, and the
  // codebook comes last because it needs the columns of every file before it, years.csv included.
  if (withYearsAndCodebook) {
    // years.csv gets no per-row progress, so 0 rows is reported once as it starts.
    if (progress)
      progress(YearsFileName, 0);
    VENTORA_TRY_ASSIGN(auto yearsFile, start(YearsFileName));
    CellWriter yearCells(textCells);
    if (auto st = writeYears(years, *yearsFile, yearCells); !st)
      return st;
    if (auto st = yearsFile->finish(); !st)
      return st;
    counted(YearsFileName, yearCells);
    written.push_back({YearsFileName, YearColumns()});
    VENTORA_TRY_ASSIGN(auto codebook, start(CodebookFileName));
    CellWriter codebookCells(textCells);
    writeCodebook(written, *codebook, codebookCells);
    if (auto st = (codebook)->finish(); !st)
      return st;
    counted(CodebookFileName, codebookCells);
  }
  // Each extra file's whole text is put into the buffer and written by finish.
  for (const ExtraFile &file : extra) {
    VENTORA_TRY_ASSIGN(auto pendingFile, start(file.name, folder + "/" + file.folder));
    pendingFile->buffer() = file.text;
    if (auto st = pendingFile->finish(); !st)
      return st;
  }
  // Only a complete set replaces the files of an earlier export.
  for (auto &file : pending)
    if (auto st = file->publish(); !st)
      return st;
  // The renames of the set, made durable.
  support::SyncToDisk(folder);
  // Every extra folder is synced as well, since renames there changed those folders.
  for (const auto &where : extraFolders)
    support::SyncToDisk(where);
  // `found` is filled only when the whole set has been published.
  if (found)
    *found = std::move(formulas);
  return support::success();
}

} // namespace

// The order of this list is the order in which the files are written.
const std::vector<std::string> &ResultTables() {
  static const std::vector<std::string> tables = {"datSubject", "datExperimentTrials",
                                                  "datTrialSummary", "datUserTimesSummary",
                                                  "datQuestionnaire"};
  return tables;
}

const std::vector<std::string> &YearColumns() {
  static const std::vector<std::string> columns = {"login",
                                                   "version",
                                                   "year",
                                                   "calendar_year",
                                                   "fossil",
                                                   "deforestation",
                                                   "arriving_emissions",
                                                   "absorption",
                                                   "stock",
                                                   "goal_lower",
                                                   "goal_upper",
                                                   "cost",
                                                   "total_cost",
                                                   "decision_seconds",
                                                   "seat",
                                                   "session",
                                                   "date",
                                                   "inflow_delay",
                                                   "outflow_delay"};
  return columns;
}

// The sum over files; zero when no file had a formula-like cell.
long long FormulaCells::total() const {
  long long sum = 0;
  for (const auto &[file, n] : files)
    sum += n;
  return sum;
}

// Null gives an empty field and a non-text value its text unquoted; text becomes inert only in
// Inert mode when it begins like a formula, and is otherwise quoted only when it needs to be.
std::string CsvField(const store::Value &value, TextCells cells) {
  if (value.isNull())
    return {};
  std::string text = value.asText();
  if (!value.isText())
    return text;
  if (cells == TextCells::Inert && BeginsLikeAFormula(text))
    return CsvInert(text);
  return CsvQuote(text, CsvQuoting::Separators);
}

support::Status ExportTables(store::Database &db, const std::vector<std::string> &tables,
                             const std::string &folder, const ParticipantFilter &filter,
                             TextCells cells, FormulaCells *found) {
  // No progress, years.csv, codebook or extra files: only the named tables, under the same lock
  // and temporary-file scheme.
  return exportSet(db, tables, folder, filter, /*withYearsAndCodebook=*/false, {}, cells, found,
                   {});
}

support::Status ExportResults(store::Database &db, const std::string &folder,
                              const ParticipantFilter &filter, const ExportProgress &progress,
                              TextCells cells, FormulaCells *found,
                              const std::vector<ExtraFile> &extra) {
  // datAssignments is added last, after the copied result tables.
  std::vector<std::string> tables = ResultTables();
  tables.push_back(AssignmentsTable);
  return exportSet(db, tables, folder, filter, /*withYearsAndCodebook=*/true, progress, cells,
                   found, extra);
}
