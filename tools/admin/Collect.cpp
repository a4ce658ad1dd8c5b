// collect: the result rows of seat files copied into one database (another file, or a server),
// so that a lab that ran on files merges them and one that moves to a server keeps its history.
// A participant is copied whole or not at all, with its row of datAssignments (the seat and the
// session it was given its version at): a login that another person used on another seat is
// refused, and --login copies it under a new one.
// A seat file comes from a computer anyone may have used, so it is read as a stranger's file:
// from a private copy, and only once it holds this program's tables and nothing else, whole.
#include "tools/admin/Admin.h"

#include "database/Schema.h"
#include "database/Settings.h"
#include "platform/os/Secrets.h"
#include "results/Export.h"
#include "platform/store/Store.h"
#include "platform/support/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace admin {
namespace {

using store::Value;

// The exit status of a collect that copied everything but the participants it refused.
constexpr int PartlyCopied = 3;

// A private copy of a seat file, with its log of writes not yet merged into it: SQLite then never
// opens the seat's own file, so it leaves nothing beside it (no -wal or -shm, on a folder anyone
// may read), never writes it back, and takes no lock a seat still at work would wait for.
class SeatCopy {
public:
  SeatCopy() = default;
  SeatCopy(const SeatCopy &) = delete;
  SeatCopy &operator=(const SeatCopy &) = delete;
  ~SeatCopy() {
    if (folder_.empty())
      return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  support::Result<std::string> make(const std::string &file) {
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error)
      temporary = "/tmp";
    std::string folder = (temporary / "ventora-collect-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
      const int number = errno;
      return support::Error::io(number, "no private copy of it can be made in " +
                                            temporary.string() + " (" + std::strerror(number) +
                                            "); set TMPDIR to a folder with room");
    }
    folder_ = folder;
    const std::string copy = folder + "/seat.db";
    // A seat still writing may change the file between the two reads; the copy counts only when
    // neither file changed while it was made.
    for (int attempt = 0; attempt < 5; ++attempt) {
      VENTORA_TRY_ASSIGN(const Seen before, seen(file));
      VENTORA_TRY(copyFile(file, copy, true));
      VENTORA_TRY(copyFile(file + "-wal", copy + "-wal", false));
      VENTORA_TRY_ASSIGN(const Seen after, seen(file));
      if (before == after)
        return copy;
    }
    return support::Error::io(EAGAIN, "it changed each time it was read (a seat still writing to "
                                      "it?); run collect again once the seat is done");
  }

private:
  // The file and its log as the file system shows them.
  struct Seen {
    struct stat file {
    }, log{};
    bool hasLog = false;
    bool operator==(const Seen &o) const {
      auto same = [](const struct stat &a, const struct stat &b) {
        return a.st_ino == b.st_ino && a.st_size == b.st_size &&
               a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
      };
      return hasLog == o.hasLog && same(file, o.file) && (!hasLog || same(log, o.log));
    }
  };

  static support::Result<Seen> seen(const std::string &file) {
    Seen s;
    if (::stat(file.c_str(), &s.file) != 0)
      return support::Error::io(errno, std::string("it cannot be read: ") + std::strerror(errno));
    // Only a plain file: a device or a pipe named as a seat file would be read without end.
    if (!S_ISREG(s.file.st_mode))
      return support::Error::usage("it is not a plain file");
    s.hasLog = ::stat((file + "-wal").c_str(), &s.log) == 0;
    if (s.hasLog && !S_ISREG(s.log.st_mode))
      return support::Error::usage("its " + file + "-wal is not a plain file");
    return s;
  }

  static support::Status copyFile(const std::string &from, const std::string &to, bool needed) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
      const int number = errno;
      ::unlink(to.c_str());
      if (!needed && number == ENOENT)
        return support::success();
      return support::Error::io(number, "cannot read " + from + ": " + std::strerror(number));
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
      const int number = errno;
      ::close(in);
      return support::Error::io(number, "cannot copy it into " + to + ": " + std::strerror(number));
    }
    char buffer[1 << 16];
    support::Status status = support::success();
    for (;;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0) {
        status = support::Error::io(errno, "cannot read " + from + ": " + std::strerror(errno));
        break;
      }
      if (n == 0)
        break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buffer + done, size_t(n - done));
        if (w < 0 && errno == EINTR)
          continue;
        if (w <= 0) {
          status = support::Error::io(errno, "cannot copy it into " + to + ": " +
                                                 std::strerror(errno ? errno : ENOSPC));
          break;
        }
        done += w;
      }
      if (!status)
        break;
    }
    ::close(in);
    if (::close(out) != 0 && status)
      status = support::Error::io(errno, "cannot copy it into " + to + ": " + std::strerror(errno));
    return status;
  }

  std::string folder_;
};

// What the schema makes in a new file: each table's and index's CREATE statement by name, as
// SQLite keeps it in sqlite_master.
struct Made {
  std::string type, table, sql;
};
const std::map<std::string, Made> &madeBySchema() {
  static const std::map<std::string, Made> made = [] {
    std::map<std::string, Made> out;
    const std::string script = SchemaSql(SqlDialect::SQLite);
    size_t start = 0;
    for (size_t end; (end = script.find(";\n", start)) != std::string::npos; start = end + 2) {
      const std::string sql = script.substr(start, end - start);
      // "CREATE TABLE name (" or "CREATE INDEX name ON table ("
      const size_t kind = sql.find(' ') + 1, name = sql.find(' ', kind) + 1;
      const size_t nameEnd = sql.find(' ', name);
      Made m;
      m.type = sql.compare(kind, 5, "TABLE") == 0 ? "table" : "index";
      m.sql = sql;
      if (m.type == "table") {
        m.table = sql.substr(name, nameEnd - name);
      } else {
        const size_t on = nameEnd + 4; // past " ON "
        m.table = sql.substr(on, sql.find(' ', on) - on);
      }
      out.emplace(sql.substr(name, nameEnd - name), std::move(m));
    }
    return out;
  }();
  return made;
}

// An index SQLite makes itself for a table's PRIMARY KEY or UNIQUE column:
// sqlite_autoindex_<table>_<n>, without SQL of its own.
bool autoIndexOf(const std::string &name, const std::string &table) {
  const std::string prefix = "sqlite_autoindex_" + table + "_";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  return name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

support::Error refusal(const std::string &reason) {
  return support::Error::format(support::codes::Failed, reason);
}

// What a seat file made by an earlier version lacks, upgrade adds, after which the file is
// declared as a new file is.
std::string earlierVersionHint() {
  return " (a seat file of an earlier version: run ventora-admin upgrade --db on it first, with "
         "--settings naming the " +
         std::string(SettingsFileName) + " of its program folder)";
}

// The columns of a table as the file declares them; reading the declaration runs nothing.
support::Result<std::vector<std::string>> declaredColumns(store::Database &db,
                                                          const std::string &table) {
  VENTORA_TRY_ASSIGN(auto rs,
                     db.OpenRecordset(store::Source::query("PRAGMA table_info(\"" + table + "\")"),
                                      store::RecordsetType::Snapshot));
  std::vector<std::string> names;
  for (; !rs.Eof(); rs.MoveNext()) {
    VENTORA_TRY_ASSIGN(auto name, rs.Field("name"));
    names.push_back(name.asText());
  }
  return names;
}

// Whether the table's columns are the schema's: the first column it lacks or holds beyond them.
support::Status sameColumns(store::Database &db, const std::string &table) {
  VENTORA_TRY_ASSIGN(const auto held, declaredColumns(db, table));
  const auto wanted = SchemaColumns(table);
  for (const auto &c : wanted)
    if (std::find(held.begin(), held.end(), c.name) == held.end())
      return refusal("its table " + table + " lacks the column " + c.name + earlierVersionHint());
  for (const auto &name : held)
    if (std::none_of(wanted.begin(), wanted.end(),
                     [&](const SchemaColumn &c) { return c.name == name; }))
      return refusal("its table " + table + " has a column " + name +
                     " that this program never makes");
  return support::success();
}

// Whether a seat file holds this program's tables and indexes, declared as the schema declares
// them, and nothing else. A view or a trigger would run its own SQL when the tables are read or
// when rows are copied, and a declaration of a table's own (a default, a CHECK, an index on an
// expression) would run SQL as the file is checked or written: so every object is compared
// whole, before anything but sqlite_master is read.
support::Status ourObjectsOnly(store::Database &db) {
  // Tables first, then views and triggers, then indexes: a refusal names what was planted
  // rather than an index that came with it.
  VENTORA_TRY_ASSIGN(
      auto rs, db.OpenRecordset(store::Source::query(
                                    "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY "
                                    "CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 2 ELSE 1 END, "
                                    "name"),
                                store::RecordsetType::Snapshot));
  const auto &made = madeBySchema();
  std::set<std::string> found;
  for (; !rs.Eof(); rs.MoveNext()) {
    VENTORA_TRY_ASSIGN(const auto type, rs.Field("type"));
    VENTORA_TRY_ASSIGN(const auto name, rs.Field("name"));
    VENTORA_TRY_ASSIGN(const auto table, rs.Field("tbl_name"));
    VENTORA_TRY_ASSIGN(const auto sql, rs.Field("sql"));
    const std::string kind = type.asText(), what = name.asText();
    if (kind == "index" && sql.isNull() && made.count(table.asText()) &&
        made.at(table.asText()).type == "table" && autoIndexOf(what, table.asText()))
      continue;
    auto it = made.find(what);
    if (kind != "table" && kind != "index")
      return refusal("it holds a " + kind + " named " + what + ", which this program never makes");
    if (it == made.end() || it->second.type != kind)
      return refusal("it holds " + std::string(kind == "table" ? "a table " : "an index ") + what +
                     " that this program never makes");
    if (sql.asText() != it->second.sql || table.asText() != it->second.table) {
      // Which columns differ, where that is the fault; only for a plain table, since reading the
      // columns of a virtual one (CREATE VIRTUAL TABLE) would start its module's code.
      if (kind == "table" && sql.asText().rfind("CREATE TABLE ", 0) == 0)
        VENTORA_TRY(sameColumns(db, what));
      return refusal("its " + kind + " " + what +
                     " is not declared as this program declares it: it has types, "
                     "defaults, checks, indexed columns or a module of its own");
    }
    found.insert(what);
  }
  for (const auto &[name, m] : made)
    if (!found.count(name))
      return refusal("it lacks the " + m.type + " " + name + " that this program makes" +
                     earlierVersionHint());
  return support::success();
}

// Whether every page of the file and every index reads back as SQLite wrote it.
support::Status whole(store::Database &db) {
  auto rs = db.OpenRecordset(store::Source::query("PRAGMA integrity_check(5)"),
                             store::RecordsetType::Snapshot);
  if (!rs)
    return refusal("it is damaged: " + rs.error().message);
  std::string findings;
  for (; !rs->Eof(); rs->MoveNext()) {
    auto line = rs->Field(rs->Columns().at(0));
    std::string text = line ? line->asText() : line.error().message;
    // SQLite opens its findings with a line that names the database; one line says it all.
    const std::string opening = "*** in database main ***\n";
    if (text.rfind(opening, 0) == 0)
      text.erase(0, opening.size());
    for (size_t at; (at = text.find('\n')) != std::string::npos;)
      text.replace(at, 1, "; ");
    if (text != "ok")
      findings += (findings.empty() ? "" : "; ") + text;
  }
  if (!findings.empty())
    return refusal("it is damaged: " + findings);
  return support::success();
}

// The seat file, copied and checked: a database to read its rows from, or why it is refused.
// Where a seat file's key may be: each database has a key of its own, kept in the settings of
// the program folder it belongs to, which a researcher copies whole from the seat. The file sits
// in that folder's data folder, or beside the settings; the tool's own key comes last, for files
// made with it.
struct SeatKey {
  std::string from; // the settings file, for the message when none opens the file
  store::Key key;
};

std::vector<SeatKey> seatKeys(const std::string &file, Context &context,
                              std::vector<std::string> &unread) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::absolute(file).parent_path();
  std::vector<SeatKey> keys;
  for (const fs::path &candidate :
       {folder.parent_path() / SettingsFileName, folder / SettingsFileName}) {
    std::error_code error;
    if (!fs::exists(candidate, error) ||
        fs::equivalent(candidate, fs::absolute(context.settingsPath), error))
      continue;
    auto settings = ReadSettings(candidate.string());
    if (!settings) {
      unread.push_back(settings.error().message);
      continue;
    }
    keys.push_back({candidate.string(),
                    store::Key(settings->DatabasePassword, settings->PreviousDatabasePassword)});
    os::wipe(settings->DatabasePassword);
    os::wipe(settings->PreviousDatabasePassword);
  }
  keys.push_back({context.settingsPath, store::Key(context.settings().DatabasePassword,
                                                   context.settings().PreviousDatabasePassword)});
  return keys;
}

support::Result<store::Database> openSeat(const std::string &file, Context &context,
                                          SeatCopy &copy) {
  VENTORA_TRY_ASSIGN(const std::string path, copy.make(file));
  std::vector<std::string> unread, tried;
  for (const SeatKey &k : seatKeys(file, context, unread)) {
    auto db = store::Database::Open(path, k.key, store::Access::ReadOnly);
    if (db) {
      // The objects first: the integrity check reads the indexes, and so would run an index's
      // expression.
      VENTORA_TRY(ourObjectsOnly(db.value()));
      VENTORA_TRY(whole(db.value()));
      return db;
    }
    const int number = db.error().number;
    if (number != store::errors::WrongKey && number != store::errors::NotADatabase)
      return refusal(db.error().message);
    tried.push_back(k.from);
  }
  std::string reason = "it is not a database that the key of ";
  for (size_t i = 0; i < tried.size(); ++i)
    reason += (i == 0 ? "" : i + 1 == tried.size() ? " or " : ", ") + tried[i];
  reason += " opens (a file of another program, another key, or damaged); copy the seat's "
            "program folder whole, so that its settings file sits one folder above the data "
            "folder, or beside the file";
  for (const auto &why : unread)
    reason += "; " + why;
  return refusal(reason);
}

bool sameName(const std::string &a, const std::string &b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The columns a row is compared and copied by: those both tables have, except the row number,
// which each database gives itself.
std::vector<std::string> sharedColumns(const std::vector<std::string> &from,
                                       const std::vector<std::string> &to) {
  std::vector<std::string> out;
  for (const auto &c : from) {
    if (sameName(c, "ID"))
      continue;
    for (const auto &t : to)
      if (sameName(c, t)) {
        out.push_back(c);
        break;
      }
  }
  return out;
}

// New logins for the logins of one seat file: the folded old login -> the new one.
using Renames = std::map<std::string, std::string>;

// A column of the current row as it is copied: the login under its new name where one is given.
Value valueOf(const store::Recordset &rs, const std::string &column, const Renames &renames) {
  auto v = rs.Field(column);
  Value value = v ? v.value() : Value();
  if (renames.empty() || !sameName(column, "Subject"))
    return value;
  auto it = renames.find(utf8::fold(value.asText()));
  return it == renames.end() ? value : Value(it->second);
}

// A participant as the program tells them apart: login and version without letter case.
std::string participantOf(const store::Recordset &rs, const Renames &renames) {
  return utf8::fold(valueOf(rs, "Subject", renames).asText()) + '\x1f' +
         utf8::fold(valueOf(rs, "Version", renames).asText());
}

// A row as one text, for telling rows apart: each value with its kind, so that Null, the empty
// text and 0 differ.
std::string rowKey(const store::Recordset &rs, const std::vector<std::string> &columns,
                   const Renames &renames) {
  std::string key;
  for (const auto &c : columns) {
    const Value value = valueOf(rs, c, renames);
    key += value.isNull() ? "N" : value.isText() ? "T" : "#";
    key += value.asText();
    key += '\x1f';
  }
  return key;
}

support::Result<store::Recordset> allRows(store::Database &db, const std::string &table) {
  return db.OpenRecordset(store::Source::query("SELECT * FROM " + table + " ORDER BY ID"),
                          store::RecordsetType::Snapshot);
}

// What one database holds of each participant, for telling whether two sources hold the same
// person: the registrations and the event rows by their number.
struct Person {
  std::string login, version;                        // as first met
  std::set<std::string> registrations;               // datSubject rows
  std::string seat, registered;                      // of the first registration, for the report
  std::map<long long, std::set<std::string>> events; // EventID -> the rows of that number
  std::set<std::string> assignments;                 // datAssignments rows
};
using People = std::map<std::string, Person>;

// Reads every participant, or with `only` those of it (the target's of one seat file, so that
// a large target is not held in memory whole).
support::Result<People> readPeople(store::Database &db, const Renames &renames,
                                   const std::map<std::string, std::vector<std::string>> &columns,
                                   const People *only = nullptr) {
  People people;
  for (const char *table : {"datSubject", "datExperimentTrials", AssignmentsTable}) {
    VENTORA_TRY_ASSIGN(auto rs, allRows(db, table));
    const auto &compared = columns.at(table);
    const bool registers = std::string(table) == "datSubject";
    const bool assigns = std::string(table) == AssignmentsTable;
    for (; !rs.Eof(); rs.MoveNext()) {
      const std::string who = participantOf(rs, renames);
      if (only && !only->count(who))
        continue;
      Person &p = people[who];
      if (p.login.empty()) {
        p.login = valueOf(rs, "Subject", renames).asText();
        p.version = valueOf(rs, "Version", renames).asText();
      }
      const std::string key = rowKey(rs, compared, renames);
      if (assigns) {
        p.assignments.insert(key);
        continue;
      }
      if (!registers) {
        p.events[valueOf(rs, "EventID", renames).asInteger()].insert(key);
        continue;
      }
      if (p.registrations.empty()) {
        p.seat = valueOf(rs, "Seat", renames).asText();
        p.registered =
            valueOf(rs, "Date", renames).asText() + " " + valueOf(rs, "Time", renames).asText();
      }
      p.registrations.insert(key);
    }
  }
  return people;
}

// Whether the target's participant is another person than the source's under the same login:
// both registered, but not with the same registration; both given their version, but not at the
// same seat and moment (a login's version is given once); or an event number both hold with
// other content. A source that holds what the target holds and more is the same run, collected
// again after it went on.
bool anotherPerson(const Person &source, const Person &held) {
  if (!source.registrations.empty() && !held.registrations.empty() &&
      source.registrations != held.registrations)
    return true;
  if (!source.assignments.empty() && !held.assignments.empty() &&
      source.assignments != held.assignments)
    return true;
  for (const auto &[eventId, rows] : source.events) {
    auto it = held.events.find(eventId);
    if (it == held.events.end())
      continue;
    for (const auto &row : rows)
      if (!it->second.count(row))
        return true;
  }
  return false;
}

struct Copied {
  long long added = 0;
  long long skipped = 0;
};

// Copies the rows of one table that the target does not hold yet, in the source's order, in one
// transaction, leaving out the rows of the refused participants.
support::Result<Copied> copyTable(store::Database &source, store::Database &target,
                                  const std::string &table, const Renames &renames,
                                  const std::set<std::string> &refused) {
  VENTORA_TRY_ASSIGN(auto from, allRows(source, table));
  VENTORA_TRY_ASSIGN(auto held, allRows(target, table));
  const auto columns = sharedColumns(from.Columns(), held.Columns());
  std::multiset<std::string> present;
  for (; !held.Eof(); held.MoveNext())
    present.insert(rowKey(held, columns, {}));
  held.Close();

  std::string names, marks;
  for (const auto &c : columns) {
    names += (names.empty() ? "" : ", ") + c;
    marks += marks.empty() ? "?" : ", ?";
  }
  const std::string insert = "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
  VENTORA_TRY(target.Execute("BEGIN"));
  Copied copied;
  for (; !from.Eof(); from.MoveNext()) {
    if (refused.count(participantOf(from, renames)))
      continue;
    // A row held already is skipped once for each time it is held, so that rows that are
    // equal in every column (a year played twice the same way) are kept as often as recorded.
    auto it = present.find(rowKey(from, columns, renames));
    if (it != present.end()) {
      present.erase(it);
      ++copied.skipped;
      continue;
    }
    std::vector<Value> values;
    for (const auto &c : columns)
      values.push_back(valueOf(from, c, renames));
    if (auto st = target.Execute(insert, values); !st) {
      (void)target.Execute("ROLLBACK");
      return st.error();
    }
    ++copied.added;
  }
  VENTORA_TRY(target.Execute("COMMIT"));
  return copied;
}

// --login OLD=NEW, given for one seat file.
Renames renamesOf(const Arguments &args) {
  Renames renames;
  for (const auto &given : args.values("--login")) {
    const auto equals = given.find('=');
    const std::string from = given.substr(0, equals);
    const std::string to = equals == std::string::npos ? "" : given.substr(equals + 1);
    if (from.empty() || to.empty())
      throw UsageError("--login takes OLD=NEW, the login in the seat file and the new one: " +
                       given);
    renames[utf8::fold(from)] = to;
  }
  if (!renames.empty() && args.operands().size() != 1)
    throw UsageError("--login renames the logins of one seat file: name only that file");
  return renames;
}

// Where the target's participant came from, for the report.
std::string describeHeld(const std::string &key, const Person &held,
                         const std::map<std::string, std::string> &copiedFrom,
                         const std::string &targetPath) {
  auto from = copiedFrom.find(key);
  std::string where = from != copiedFrom.end() ? from->second : targetPath;
  std::string details;
  if (!held.seat.empty())
    details += "seat " + held.seat;
  if (!held.registrations.empty())
    details += (details.empty() ? "" : ", ") + std::string("registered ") + held.registered;
  return where + (details.empty() ? "" : " (" + details + ")");
}

// The columns by which the two databases' registers and event tables are compared.
support::Result<std::map<std::string, std::vector<std::string>>>
comparedColumns(store::Database &source, store::Database &target) {
  std::map<std::string, std::vector<std::string>> out;
  for (const char *table : {"datSubject", "datExperimentTrials", AssignmentsTable}) {
    VENTORA_TRY_ASSIGN(auto from,
                       source.OpenRecordset(store::Source::query(std::string("SELECT * FROM ") +
                                                                 table + " WHERE 1 = 0"),
                                            store::RecordsetType::Snapshot));
    VENTORA_TRY_ASSIGN(auto to,
                       target.OpenRecordset(store::Source::query(std::string("SELECT * FROM ") +
                                                                 table + " WHERE 1 = 0"),
                                            store::RecordsetType::Snapshot));
    out[table] = sharedColumns(from.Columns(), to.Columns());
  }
  return out;
}

int runCollect(const Arguments &args, Context &context) {
  const std::string targetPath = databasePath(args);
  if (!args.has("--db") && !args.has("--server"))
    throw UsageError("collect needs the database to copy into: --db FILE or --server URI");
  const Renames renames = renamesOf(args);
  store::Key targetKey(passwordFor(targetPath, context));
  auto target = store::Database::Open(targetPath, targetKey, store::Access::ReadWrite);
  if (!target)
    return fail(targetPath + ": " + target.error().message);
  // The participants' assignments go with their rows.
  if (auto upgraded = RequireUpgraded(target.value(), targetPath, "collect"); !upgraded)
    return fail(upgraded.error().message);
  int status = 0;
  std::map<std::string, std::string> copiedFrom; // participant -> the file of this run
  for (const auto &file : args.operands()) {
    if (file == targetPath)
      return fail(file + " is the database the rows are copied into");
    // A private copy: a seat still writing to its file never waits for the collect.
    SeatCopy copy;
    auto source = openSeat(file, context, copy);
    if (!source) {
      status = fail(file + ": refused, " + source.error().message +
                    " (nothing of this file was copied)");
      continue;
    }
    auto columns = comparedColumns(source.value(), target.value());
    auto inFile = columns ? readPeople(source.value(), {}, *columns) : columns.error();
    auto renamed = columns ? readPeople(source.value(), renames, *columns) : columns.error();
    auto held =
        renamed ? readPeople(target.value(), {}, *columns, &renamed.value()) : renamed.error();
    if (!inFile || !renamed || !held) {
      const auto &error = !inFile ? inFile.error() : !renamed ? renamed.error() : held.error();
      status = fail(file + ": " + error.message + " (nothing of this file was copied)");
      continue;
    }
    // A new login must be new in the file too, or two of its people would become one.
    bool renameFits = true;
    for (const auto &[from, to] : renames) {
      bool found = false;
      for (const auto &[key, person] : *inFile) {
        const std::string login = utf8::fold(person.login);
        found = found || login == from;
        if (login == utf8::fold(to) && !renames.count(login)) {
          status = fail(file + ": holds the login " + person.login +
                        " already; choose another new login (nothing of this file was copied)");
          renameFits = false;
        }
      }
      if (!found) {
        status = fail(file + ": holds no login " + from +
                      " to rename (nothing of this file "
                      "was copied)");
        renameFits = false;
      }
    }
    if (!renameFits)
      continue;

    std::set<std::string> refused;
    for (const auto &[key, person] : *renamed) {
      auto it = held->find(key);
      if (it == held->end() || !anotherPerson(person, it->second))
        continue;
      refused.insert(key);
      std::cout << file << ": " << person.login << " (version " << person.version
                << ") was not copied: another person under that login is held already, from "
                << describeHeld(key, it->second, copiedFrom, targetPath)
                << ". To bring this person in under a new login: collect --login " << person.login
                << "=NEWLOGIN with this file alone.\n";
    }
    std::cout << file << ":";
    std::vector<std::string> tables = ResultTables();
    tables.push_back(AssignmentsTable);
    for (const auto &table : tables) {
      auto copied = copyTable(source.value(), target.value(), table, renames, refused);
      if (!copied) {
        std::cout << "\n";
        return fail(file + ", " + table + ": " + copied.error().message +
                    " (the table's rows of this file were not copied; the tables before it were)");
      }
      std::cout << " " << table << " " << copied->added << " added, " << copied->skipped
                << " held already;";
    }
    std::cout << "\n";
    for (const auto &[key, person] : *renamed)
      if (!refused.count(key))
        copiedFrom.emplace(key, file);
    if (!refused.empty() && status == 0)
      status = PartlyCopied;
  }
  if (status == PartlyCopied)
    std::cerr << "ventora-admin: some participants were not copied (see above); the rest was\n";
  return status;
}

} // namespace

Command collectCommand() {
  return {"collect",
          "(--db FILE | --server URI) [--login OLD=NEW] SEATFILE...",
          "Copies the result rows of seat files into one database, with each participant's\n"
          "row of datAssignments (version given, seat, session), skipping the rows it holds\n"
          "already, so that running it again copies nothing twice. Each seat file opens with\n"
          "the key in the ventora.ini of its program folder (one folder above the file, as in\n"
          "PROGRAM/data/Tarnwell.db, or beside it), else with this tool's key: copy a seat's\n"
          "program folder whole.\n"
          "A participant whose login and version another person used\n"
          "already (on another seat, in another file) is not copied and is reported with both\n"
          "sources; the rest is copied, and the exit status is 3. --login OLD=NEW copies the\n"
          "participant OLD of one seat file under the new login NEW.\n"
          "A seat file is read from a private copy (with its -wal), so nothing is written\n"
          "beside it or into it. A file that is not whole (PRAGMA integrity_check), or that\n"
          "holds anything but this program's tables and indexes as this program declares them\n"
          "(a view, a trigger, another table or column, a default or check of its own), is\n"
          "refused with the reason and nothing of it is copied; the other files still are, and\n"
          "the exit status is 1.\n",
          {databaseOption(),
           serverOption(),
           {"--login", "OLD=NEW", "copy the login OLD of the seat file as NEW (one file only)",
            /*repeatable=*/true}},
          1,
          size_t(-1),
          runCollect};
}

} // namespace admin
