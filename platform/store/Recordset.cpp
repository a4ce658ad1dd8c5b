// The recordsets and databases that every backend shares: navigation, pending rows and the
// write transaction a dynaset holds.
#include "platform/store/Store.h"

#include "platform/store/Backend.h"
#include "platform/store/PgTransport.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

namespace store {

using namespace backend;

namespace {
// "select * from <table> <rest>", split into the table token as written, its name, and the rest.
struct SelectStar {
  // The table as the SQL text spells it, quotes included; for `"a""b"` this is the whole
  // seven-character token.
  std::string tableToken;
  // The name with its quotes taken off and doubled quotes made single; for `"a""b"` this is a"b.
  std::string table;
  // Everything after the table token, starting with the blank that follows it, e.g. " where x =
  // 1".
  std::string rest;
};

// Matches the keywords with sameName, where blanks are optional around "*" but at least one must
// follow "from". For example, `select * from [Persons] where id=?` gives the token "[Persons]",
// the name "Persons" and the rest " where id=?". Any other shape gives nullopt.
std::optional<SelectStar> parseSelectStar(const std::string &sql) {
  std::size_t i = 0;
  auto blanks = [&] {
    std::size_t from = i;
    // The '\0' test is needed because strchr finds the terminator itself, so an embedded NUL would
    // otherwise count as a blank.
    while (i < sql.size() && sql[i] != '\0' && std::strchr(" \t\r\n", sql[i]))
      ++i;
    // Reports whether anything was skipped, so that the "from" step can demand a separator.
    return i > from;
  };
  auto word = [&](const char *w) {
    std::size_t n = std::strlen(w);
    // Checks the bounds first, so that a keyword running past the end of the text fails instead of
    // comparing a short substring.
    if (i + n > sql.size() || !sameName(sql.substr(i, n), w))
      return false;
    i += n;
    return true;
  };
  blanks();
  if (!word("select"))
    return std::nullopt;
  blanks();
  if (!word("*"))
    return std::nullopt;
  blanks();
  if (!word("from") || !blanks() || i >= sql.size())
    return std::nullopt;
  SelectStar out;
  std::size_t start = i;
  char open = sql[i];
  // Only '[' has a different closing character; for the two quote marks, the closing character is
  // the opening one.
  char close = open == '[' ? ']' : open;
  if (open == '"' || open == '`' || open == '[') {
    ++i;
    for (;;) {
      // An unterminated quoted name is not a table.
      if (i >= sql.size())
        return std::nullopt;
      if (sql[i] == close) {
        // A doubled quote inside the name stands for one quote character. A ']' always ends a
        // bracketed name, so "]]" is not read as an escape there.
        if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
          out.table += close;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      out.table += sql[i++];
    }
  } else {
    // A bare name runs over letters, digits, '_' and bytes at or above 0x80, so UTF-8 names stay
    // whole. It stops at any other character, so "t;" gives the name t and the rest ";".
    while (i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' ||
                              static_cast<unsigned char>(sql[i]) >= 0x80))
      out.table += sql[i++];
  }
  // Rejects an empty quoted name such as `""` and text after "from" that does not start a name,
  // such as "(".
  if (out.table.empty())
    return std::nullopt;
  out.tableToken = sql.substr(start, i - start);
  out.rest = sql.substr(i);
  return out;
}

// A number at the start of a text: blanks, a sign, digits with an optional '.' fraction and an
// optional exponent. Returns the span of the number (empty when there is none) and whether it

} // namespace

// ---------------------------------------------------------------------------------------------
// Recordset

struct Recordset::Impl {
  RecordsetType type = RecordsetType::Snapshot;
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
  // Runs parallel to rows: identities[i] names rows[i] in the table. Update uses it to find the
  // row to change, and takeStored uses it to find the row to replace.
  std::vector<Value> identities; // dynaset rows only
  // Equal to rows.size() once past the last row; Eof reports exactly that.
  std::size_t pos = 0;

  // Dynaset only.
  std::shared_ptr<Connection> conn;
  std::string table;                     // the table's name, unquoted
  std::vector<std::string> tableColumns; // as the table declares them
  // False only for a dynaset opened on a bare table name, until ensureLoaded reads its rows.
  bool loaded = true;                    // a dynaset on a table reads its rows when first asked
  // Once it is set, loaded stays true, so a failed load is never retried; Field and Edit return
  // this error.
  std::optional<Error> loadError;
  // Whether this recordset is counted in conn->lockHolders, so that it counts itself once however
  // often acquire runs.
  bool holdsLock = false;
  enum class Mode { None, Adding, Editing } mode = Mode::None;
  // Holds at most one entry per column, keyed by the name as the table declares it; SetField
  // replaces an existing entry.
  Pending pending; // canonical column name -> new value

  // A snapshot never has a connection of its own, so it is never writable.
  bool writable() const {
    return type == RecordsetType::Dynaset && conn && conn->access == Access::ReadWrite;
  }

  // Sets loaded before reading, so a failure is recorded once in loadError rather than retried on
  // every call. It reads every row, because the rest and the parameters are empty.
  void ensureLoaded() {
    if (loaded)
      return;
    loaded = true;
    if (!conn || !conn->isOpen()) {
      loadError = databaseClosed();
      return;
    }
    auto r = conn->rowsForWriting(conn->tableRef(table), "", {});
    if (!r) {
      loadError = r.error();
      return;
    }
    columns = std::move(r->columns);
    rows = std::move(r->rows);
    identities = std::move(r->identities);
    pos = 0;
  }

  // Takes the connection's write lock unless its transaction is already open.
  Status acquire() {
    // The test comes before anything is counted, so a closed connection leaves lockHolders
    // unchanged.
    if (!conn || !conn->isOpen())
      return databaseClosed();
    VENTORA_TRY(conn->beginWrite());
    if (!holdsLock) {
      holdsLock = true;
      ++conn->lockHolders;
    }
    return support::success();
  }

  // Only the last holder rolls back an open transaction. With two dynasets on one connection, the
  // first release takes the count from 2 to 1 and the transaction stays open for the other.
  void release() {
    if (!holdsLock)
      return;
    holdsLock = false;
    if (conn && --conn->lockHolders == 0 && conn->isOpen() && conn->inTransaction())
      conn->rollback();
  }

  // Takes over a row as the table stored it after a write, so that the recordset shows it.
  void takeStored(const Stored &stored, bool append, const Value &oldIdentity) {
    // Skipped when no rows were read, the load failed, or the backend returned no row (Update
    // asked for none). A column missing from the stored row stays Null.
    if (!loaded || loadError || stored.row.empty())
      return;
    // The rows of an SQL dynaset may be in the table's column order: map by name.
    std::vector<Value> row(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c)
      for (std::size_t k = 0; k < stored.columns.size(); ++k)
        if (sameName(columns[c], stored.columns[k])) {
          row[c] = stored.row[k];
          break;
        }
    if (append) {
      rows.push_back(std::move(row));
      identities.push_back(stored.identity);
    } else {
      // There is no break: every row carrying the old identity takes the stored row and its new
      // identity.
      for (std::size_t i = 0; i < identities.size(); ++i)
        if (identities[i] == oldIdentity) {
          rows[i] = row;
          identities[i] = stored.identity;
        }
    }
  }

  void cancelEdit() {
    mode = Mode::None;
    pending.clear();
  }
};

Recordset::Recordset(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Recordset::Recordset(Recordset &&) noexcept = default;
// Closes the current recordset first, so that its hold on the write lock is released before
// another takes its place.
Recordset &Recordset::operator=(Recordset &&other) noexcept {
  if (this != &other) {
    Close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Recordset::~Recordset() {
  Close();
}

// Loads a lazy dynaset even though the method is const, because the state sits behind the impl
// pointer. A closed or moved-from recordset is at its end.
bool Recordset::Eof() const {
  if (!impl_)
    return true;
  impl_->ensureLoaded();
  return impl_->pos >= impl_->rows.size();
}

// Each move drops a pending AddNew or Edit along with its values.
void Recordset::MoveFirst() {
  if (!impl_)
    return;
  impl_->ensureLoaded();
  impl_->cancelEdit();
  impl_->pos = 0;
}

void Recordset::MoveNext() {
  if (!impl_)
    return;
  impl_->ensureLoaded();
  impl_->cancelEdit();
  // Stops at rows.size(), so repeated calls past the end stay at Eof.
  if (impl_->pos < impl_->rows.size())
    ++impl_->pos;
}

void Recordset::MoveLast() {
  if (!impl_)
    return;
  impl_->ensureLoaded();
  impl_->cancelEdit();
  // An empty recordset gets position 0, which equals rows.size() there, so Eof is true.
  impl_->pos = impl_->rows.empty() ? 0 : impl_->rows.size() - 1;
}

int Recordset::RecordCount() const {
  if (!impl_)
    return 0;
  impl_->ensureLoaded();
  return int(impl_->rows.size());
}

// The errors come in a fixed order: a load failure first, then an unknown column, then the lack of
// a current row.
Result<Value> Recordset::Field(const std::string &column) const {
  if (!impl_)
    return makeError(errors::NoCurrentRecord, "The recordset is closed.");
  impl_->ensureLoaded();
  if (impl_->loadError)
    return *impl_->loadError;
  const auto &cols = impl_->columns;
  auto it = std::find_if(cols.begin(), cols.end(),
                         [&](const std::string &c) { return sameName(c, column); });
  if (it == cols.end())
    return makeError(errors::NoSuchColumn, "no such column: " + column);
  if (impl_->pos >= impl_->rows.size())
    return makeError(errors::NoCurrentRecord, "There is no current record.");
  return impl_->rows[impl_->pos][std::size_t(it - cols.begin())];
}

std::vector<std::string> Recordset::Columns() const {
  if (!impl_)
    return {};
  // Gives the declared columns without triggering a load.
  if (!impl_->loaded)
    return impl_->tableColumns;
  return impl_->columns;
}

namespace {
Error notWritable() {
  return makeError(errors::ReadOnly, "The recordset or its database cannot be changed.");
}
Error noEdit() {
  return makeError(errors::Other, "There is no new or changed row: call AddNew or Edit first.");
}
} // namespace

// Needs no rows, so appending to a table never reads the rows that are already there.
Status Recordset::AddNew() {
  if (!impl_ || !impl_->writable())
    return notWritable();
  VENTORA_TRY(impl_->acquire());
  impl_->cancelEdit();
  impl_->mode = Impl::Mode::Adding;
  return support::success();
}

Status Recordset::Edit() {
  if (!impl_ || !impl_->writable())
    return notWritable();
  impl_->ensureLoaded();
  if (impl_->loadError)
    return *impl_->loadError;
  if (impl_->pos >= impl_->rows.size())
    return makeError(errors::NoCurrentRecord, "There is no current record.");
  VENTORA_TRY(impl_->acquire());
  impl_->cancelEdit();
  impl_->mode = Impl::Mode::Editing;
  return support::success();
}

Status Recordset::SetField(const std::string &column, const Value &value) {
  if (!impl_ || !impl_->writable())
    return notWritable();
  if (impl_->mode == Impl::Mode::None)
    return noEdit();
  // Checks the column against the table's own columns, not the query's, and stores the declared
  // spelling (*it). Setting one column twice, in any spelling that sameName matches, keeps the
  // last value.
  const auto &cols = impl_->tableColumns;
  auto it = std::find_if(cols.begin(), cols.end(),
                         [&](const std::string &c) { return sameName(c, column); });
  if (it == cols.end())
    return makeError(errors::NoSuchColumn, "no such column: " + column);
  auto &pending = impl_->pending;
  auto p = std::find_if(pending.begin(), pending.end(), [&](auto &e) { return e.first == *it; });
  if (p != pending.end())
    p->second = value;
  else
    pending.emplace_back(*it, value);
  return support::success();
}

namespace {
// When it is set, Update leaves the commit to its own step, so the hook runs between the write and
// the commit.
std::function<void(WritePoint)> writeHook;
} // namespace

void backend::reach(WritePoint point) {
  if (writeHook)
    writeHook(point);
}

bool backend::hooked() {
  return bool(writeHook);
}

void SetWriteHook(std::function<void(WritePoint)> hook) {
  writeHook = std::move(hook);
}

Status Recordset::Update() {
  if (!impl_ || !impl_->writable())
    return notWritable();
  Impl &m = *impl_;
  if (m.mode == Impl::Mode::None)
    return noEdit();
  VENTORA_TRY(m.acquire());
  const bool appended = m.mode == Impl::Mode::Adding;
  // In editing mode, Edit already checked that pos names a row, and every move cancels the edit.
  const Value oldIdentity = appended ? Value() : m.identities.at(m.pos);
  reach(WritePoint::BeforeStatement);
  // Without a hook, the backend may commit together with the write; with one, the transaction
  // stays open until the commit below.
  const bool commitNow = !hooked();
  // A recordset that has not read its rows (a table opened for appending) shows none of them.
  const bool wantRow = m.loaded && !m.loadError;
  // A failed write leaves the row pending and the transaction open: fix and retry, or Close.
  VENTORA_TRY_ASSIGN(const Stored stored,
                     appended
                         ? m.conn->insert(m.table, m.pending, commitNow, wantRow)
                         : m.conn->update(m.table, m.pending, oldIdentity, commitNow, wantRow));
  reach(WritePoint::BeforeCommit);
  // The commit makes the row durable (unless the backend committed with the write already);
  // the next AddNew or Edit takes the write lock again.
  if (m.conn->inTransaction())
    VENTORA_TRY(m.conn->commit());
  reach(WritePoint::AfterCommit);
  // Clears the pending values only after the commit succeeds; an earlier failure returns before
  // this point and keeps them.
  m.cancelEdit();
  m.takeStored(stored, appended, oldIdentity);
  return support::success();
}

std::string Recordset::TableName() const {
  return impl_ ? impl_->table : std::string();
}

// Releases only this recordset's hold; the transaction is rolled back only if no other recordset
// on the connection still holds the lock.
void Recordset::Rollback() {
  if (impl_)
    impl_->release();
}

Status Recordset::Reopen() {
  if (!impl_ || !impl_->conn)
    return databaseClosed();
  impl_->release();
  return impl_->conn->reopen();
}

// The columns are kept. Setting loaded to true means no later call tries to read rows through the
// dropped connection.
void Recordset::Close() {
  if (!impl_)
    return;
  impl_->cancelEdit();
  impl_->release();
  impl_->conn.reset();
  impl_->rows.clear();
  impl_->identities.clear();
  impl_->pos = 0;
  impl_->loaded = true;
}

// ---------------------------------------------------------------------------------------------
// Database

struct Database::Impl {
  // Shared with the dynasets opened from this database; closing it here makes their loads and
  // writes fail with databaseClosed.
  std::shared_ptr<Connection> conn;
};

Database::Database(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::Database(Database &&) noexcept = default;
Database &Database::operator=(Database &&other) noexcept {
  if (this != &other) {
    Close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Database::~Database() {
  Close();
}

// Closes the connection itself, not just this handle, so every recordset that shares it sees it as
// no longer open.
void Database::Close() {
  if (impl_ && impl_->conn)
    impl_->conn->close();
  impl_.reset();
}

namespace {
Result<Database> wrap(Result<std::shared_ptr<Connection>> conn,
                      const std::function<Database(std::shared_ptr<Connection>)> &make) {
  VENTORA_TRY_ASSIGN(auto opened, std::move(conn));
  return make(std::move(opened));
}
} // namespace

Database Database::From(std::shared_ptr<backend::Connection> conn) {
  return Database(std::make_shared<Impl>(Impl{std::move(conn)}));
}

bool IsServer(const std::string &where) {
  return postgresql::IsLocation(where);
}

Result<ServerAddress> ReadServerAddress(const std::string &where) {
  return postgresql::readAddress(where);
}

// The location's scheme alone picks the backend; every other location is treated as an encrypted
// file.
Result<Database> Database::Open(const std::string &where, const Key &key, Access access) {
  if (IsServer(where))
    return wrap(postgresql::Open(where, key, access), From);
  return wrap(sqlcipher::Open(where, key, access), From);
}

Result<Database> Database::OpenSnapshot(const std::string &where, const Key &key) {
  if (IsServer(where))
    return wrap(postgresql::OpenSnapshot(where, key), From);
  return wrap(sqlcipher::OpenSnapshot(where, key), From);
}

Result<Database> Database::Create(const std::string &where, const Key &key) {
  if (IsServer(where))
    return wrap(postgresql::Create(where, key), From);
  return wrap(sqlcipher::Create(where, key), From);
}

Result<Recordset> Database::OpenRecordset(const Source &source, RecordsetType type) {
  if (!impl_ || !impl_->conn || !impl_->conn->isOpen())
    return databaseClosed();
  auto &conn = impl_->conn;
  auto impl = std::make_unique<Recordset::Impl>();
  impl->type = type;

  // A snapshot keeps no connection: all its rows are read here, and they stay readable after the
  // database closes. Its SQL runs with onlyReading set when the database was opened read-only.
  if (type == RecordsetType::Snapshot) {
    const bool onlyReading = conn->access == Access::ReadOnly;
    VENTORA_TRY_ASSIGN(
        auto rows, source.isSql
                       ? conn->query(source.text, source.params, onlyReading)
                       : conn->query("SELECT * FROM " + conn->tableRef(source.text), {}, false));
    impl->columns = std::move(rows.columns);
    impl->rows = std::move(rows.rows);
    return Recordset(std::move(impl));
  }

  // Only a bare table name or a "select * from <table> ..." text gives a dynaset, because writes
  // need the one table behind it.
  std::optional<SelectStar> select;
  if (source.isSql) {
    select = parseSelectStar(source.text);
    if (!select)
      return makeError(errors::SyntaxError,
                       "A dynaset needs an SQL text of the form \"select * from <table> ...\".");
    impl->table = select->table;
  } else {
    impl->table = source.text;
  }
  impl->conn = conn;
  // A read-only database gives a dynaset that reads but takes no lock.
  if (conn->access == Access::ReadWrite)
    VENTORA_TRY(impl->acquire());
  // From here the recordset's destructor lets go of the lock when the opening fails.
  Recordset rs(std::move(impl));
  Recordset::Impl &m = *rs.impl_;
  // The table lock is taken after rs owns the impl, so a failure here still releases the write
  // lock.
  if (conn->access == Access::ReadWrite)
    VENTORA_TRY(conn->lockTable(m.table));
  VENTORA_TRY_ASSIGN(m.tableColumns, conn->tableColumns(m.table));
  // Opened on a table name: the rows are read on first use, and until then the columns are the
  // declared ones.
  if (!select) {
    m.loaded = false;
    m.columns = m.tableColumns;
    return rs;
  }
  VENTORA_TRY_ASSIGN(auto rows,
                     conn->rowsForWriting(select->tableToken, select->rest, source.params));
  m.columns = std::move(rows.columns);
  m.rows = std::move(rows.rows);
  m.identities = std::move(rows.identities);
  return rs;
}

namespace {
// Runs a write; under a dynaset of the same connection, whose transaction it then joined, it
// commits at once as it would without the dynaset, and takes the lock back for the dynaset.
template <typename Write> Status writeNow(Connection &conn, Write write) {
  // This is decided before the write, because the write may itself end the transaction.
  bool underDynaset = conn.lockHolders > 0 && conn.inTransaction();
  Status st = write();
  if (underDynaset && conn.inTransaction()) {
    Status committed = conn.commit();
    (void)conn.beginWrite();
    if (st && !committed)
      return committed;
  }
  return st;
}
} // namespace

// Gives a snapshot-type recordset with no connection, built from whatever personsQuery returns.
Result<Recordset> Database::OpenPersonsQuery(const std::string &sql) {
  if (!impl_ || !impl_->conn || !impl_->conn->isOpen())
    return databaseClosed();
  auto impl = std::make_unique<Recordset::Impl>();
  impl->type = RecordsetType::Snapshot;
  VENTORA_TRY_ASSIGN(auto rows, impl_->conn->personsQuery(sql));
  impl->columns = std::move(rows.columns);
  impl->rows = std::move(rows.rows);
  return Recordset(std::move(impl));
}

Status Database::Execute(const std::string &sql) {
  if (!impl_ || !impl_->conn || !impl_->conn->isOpen())
    return databaseClosed();
  // Read-only access is refused before the connection is touched, so nothing reaches it.
  if (impl_->conn->access == Access::ReadOnly)
    return wouldWrite();
  Connection &conn = *impl_->conn;
  return writeNow(conn, [&] { return conn.execute(sql); });
}

Status Database::Execute(const std::string &sql, const std::vector<Value> &params) {
  if (!impl_ || !impl_->conn || !impl_->conn->isOpen())
    return databaseClosed();
  if (impl_->conn->access == Access::ReadOnly)
    return wouldWrite();
  Connection &conn = *impl_->conn;
  return writeNow(conn, [&] { return conn.execute(sql, params); });
}

Status Database::CheckWhole() {
  if (!impl_ || !impl_->conn || !impl_->conn->isOpen())
    return databaseClosed();
  return impl_->conn->checkWhole();
}

// Goes to the connection's checkHeld, while CheckWhole goes to checkWhole.
Status Database::CheckFile() const {
  if (!impl_ || !impl_->conn || !impl_->conn->isOpen())
    return databaseClosed();
  return impl_->conn->checkHeld();
}

bool Database::InTransaction() const {
  return impl_ && impl_->conn && impl_->conn->isOpen() && impl_->conn->inTransaction();
}

} // namespace store
