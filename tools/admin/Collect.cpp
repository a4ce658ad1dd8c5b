// collect: the result rows of seat files copied into one database (another file, or a server),
// so that a lab that ran on files merges them and one that moves to a server keeps its history.
// A participant is copied whole or not at all: a login that another person used on another
// seat is refused, and --login copies it under a new one.
#include "tools/admin/Admin.h"

#include "results/Export.h"
#include "platform/store/Store.h"
#include "platform/support/Utf8.h"

#include <iostream>
#include <map>
#include <set>

namespace admin {
namespace {

using store::Value;

// The exit status of a collect that copied everything but the participants it refused.
constexpr int PartlyCopied = 3;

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
};
using People = std::map<std::string, Person>;

// Reads every participant, or with `only` those of it (the target's of one seat file, so that
// a large target is not held in memory whole).
support::Result<People> readPeople(store::Database &db, const Renames &renames,
                                   const std::map<std::string, std::vector<std::string>> &columns,
                                   const People *only = nullptr) {
  People people;
  for (const char *table : {"datSubject", "datExperimentTrials"}) {
    VENTORA_TRY_ASSIGN(auto rs, allRows(db, table));
    const auto &compared = columns.at(table);
    const bool registers = std::string(table) == "datSubject";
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
// both registered, but not with the same registration; or an event number both hold with
// other content. A source that holds what the target holds and more is the same run, collected
// again after it went on.
bool anotherPerson(const Person &source, const Person &held) {
  if (!source.registrations.empty() && !held.registrations.empty() &&
      source.registrations != held.registrations)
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
  for (const char *table : {"datSubject", "datExperimentTrials"}) {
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
  store::Key fileKey(context.settings().DatabasePassword);
  int status = 0;
  std::map<std::string, std::string> copiedFrom; // participant -> the file of this run
  for (const auto &file : args.operands()) {
    if (file == targetPath)
      return fail(file + " is the database the rows are copied into");
    // One snapshot of the seat's file: a seat still writing to it never waits for the copy.
    auto source = store::Database::OpenSnapshot(file, fileKey);
    if (!source) {
      status = fail(file + ": " + source.error().message);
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
    for (const auto &table : ResultTables()) {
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
          "Copies the result rows of seat files (encrypted with the settings file's password)\n"
          "into one database, skipping the rows it holds already, so that running it again\n"
          "copies nothing twice. A participant whose login and version another person used\n"
          "already (on another seat, in another file) is not copied and is reported with both\n"
          "sources; the rest is copied, and the exit status is 3. --login OLD=NEW copies the\n"
          "participant OLD of one seat file under the new login NEW.\n",
          {databaseOption(),
           serverOption(),
           {"--login", "OLD=NEW", "copy the login OLD of the seat file as NEW (one file only)",
            /*repeatable=*/true}},
          1,
          size_t(-1),
          runCollect};
}

} // namespace admin
