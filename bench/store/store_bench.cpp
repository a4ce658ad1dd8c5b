// Times one appended row through the store against the same work done with the bare SQLCipher API.
#include "platform/store/Store.h"

#include <openssl/evp.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Each round times one append of each of the three variants.
constexpr int Rounds = 300;
const char *const Password = "bench password";

using Clock = std::chrono::steady_clock;

// Columns are listed in the same order as the values from rowValues. Both writers pair Columns[c]
// with values[c], so the two lists must stay the same length and order.
const char *const Columns[] = {"run",  "version", "subject", "step", "stock",
                               "flow", "rate",    "note",    "done", "stamp"};

std::vector<store::Value> rowValues(int i) {
  return {i,         "v1.2", "S" + std::to_string(i), i % 40,     1234.5 + i,
          -0.25 * i, 0.125,  "O'Brien's note",        i % 2 == 0, "2024-05-01 12:00:00"};
}

[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "store_bench: %s\n", what.c_str());
  std::exit(1);
}

// SQLITE_DONE also counts as success because this check is applied to sqlite3_step, which returns
// it when an INSERT completes.
void check(int rc, sqlite3 *db, const char *what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE)
    die(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The raw key pragma value that SQLCipher would derive from the password for this file.
std::string rawKeyPragma(const std::string &path) {
  // The first 16 bytes of the file are read as the salt, and 32 key bytes are derived from the
  // password with PBKDF2-HMAC-SHA1 using 64000 iterations. The result is the hex key followed by
  // the hex salt inside x'…'.
  unsigned char salt[16], key[32];
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char *>(salt), sizeof salt))
    die("cannot read the salt");
  PKCS5_PBKDF2_HMAC_SHA1(Password, int(std::strlen(Password)), salt, sizeof salt, 64000, sizeof key,
                         key);
  auto hex = [](const unsigned char *p, int n) {
    std::string s;
    // Two hex digits plus the terminating NUL fill all three bytes of b.
    char b[3];
    for (int i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "%02x", p[i]);
      s += b;
    }
    return s;
  };
  return "x'" + hex(key, sizeof key) + hex(salt, sizeof salt) + "'";
}

// Every step of the store path is repeated for each row, and a failure at any step ends the bench
// with the store's message.
void storeAppend(const std::string &path, const store::Key &key, int i) {
  auto db = store::Database::Open(path, key, store::Access::ReadWrite);
  if (!db)
    die(db.error().message);
  auto rs = db->OpenRecordset(store::Source::table("samples"), store::RecordsetType::Dynaset);
  if (!rs)
    die(rs.error().message);
  if (!rs->AddNew())
    die("AddNew");
  auto values = rowValues(i);
  for (std::size_t c = 0; c < values.size(); ++c)
    if (!rs->SetField(Columns[c], values[c]))
      die("SetField");
  if (auto st = rs->Update(); !st)
    die(st.error().message);
  rs->Close();
  db->Close();
}

// keyPragma is the text after "PRAGMA key = ": the raw key, or the quoted password.
void bareAppend(const std::string &path, const std::string &keyPragma, int i) {
  sqlite3 *db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
  check(sqlite3_exec(db, ("PRAGMA key = " + keyPragma).c_str(), nullptr, nullptr, nullptr), db,
        "key");
  // With a timeout of 0, a locked file fails at once instead of waiting, so lock waits can never
  // hide inside the timing.
  sqlite3_busy_timeout(db, 0);
  // SQLite keeps the synchronous setting per connection, so it has to be set on every new open.
  check(sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), db, "synchronous");
  check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
  // Builds the INSERT with each column name quoted and one placeholder per column. The id and
  // extra columns are left out, so the table fills in their values.
  std::string sql = "INSERT INTO samples (";
  std::string marks;
  for (const char *c : Columns) {
    sql += std::string(marks.empty() ? "" : ", ") + "\"" + c + "\"";
    marks += marks.empty() ? "?" : ", ?";
  }
  sql += ") VALUES (" + marks + ")";
  sqlite3_stmt *s = nullptr;
  check(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), db, "prepare");
  auto values = rowValues(i);
  // SQLite numbers parameters from 1, hence c + 1. SQLITE_TRANSIENT makes SQLite copy the text
  // during the bind.
  for (int c = 0; c < int(values.size()); ++c) {
    const store::Value &v = values[std::size_t(c)];
    if (v.isInteger())
      sqlite3_bind_int64(s, c + 1, v.asInteger());
    else if (v.isReal())
      sqlite3_bind_double(s, c + 1, v.asDouble());
    else
      sqlite3_bind_text(s, c + 1, v.asText().c_str(), -1, SQLITE_TRANSIENT);
  }
  check(sqlite3_step(s), db, "insert");
  sqlite3_finalize(s);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

struct Timing {
  std::vector<double> us;
  double mean() const {
    double sum = 0;
    for (double u : us)
      sum += u;
    return sum / double(us.size());
  }
  double median() const {
    auto v = us;
    std::sort(v.begin(), v.end());
    // With an even count this takes the upper middle value: for 300 samples, index 150.
    return v[v.size() / 2];
  }
};

// Only the call to f is inside the timed span.
template <typename F> void timeOnce(Timing &t, F f) {
  auto start = Clock::now();
  f();
  t.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
}

} // namespace

int main() {
  char tmpl[] = "/tmp/store_bench.XXXXXX";
  if (!mkdtemp(tmpl))
    die("mkdtemp");
  std::string dir = tmpl;
  std::string path = dir + "/bench.db";
  store::Key key(Password);
  {
    auto db = store::Database::Create(path, key);
    if (!db)
      die(db.error().message);
    // The id primary key and the defaulted extra column let both writers insert without naming
    // them.
    auto st =
        db->Execute("CREATE TABLE samples (id INTEGER PRIMARY KEY, run INTEGER, version TEXT, "
                    "subject TEXT, step INTEGER, stock REAL, flow REAL, rate REAL, note TEXT, "
                    "done INTEGER, stamp TEXT, extra TEXT DEFAULT 'x')");
    if (!st)
      die(st.error().message);
  }
  // The raw key is derived after the file has been created, because rawKeyPragma reads the salt
  // from the start of that file.
  const std::string raw = "\"" + rawKeyPragma(path) + "\"";
  const std::string passphrase = std::string("'") + Password + "'";

  // One untimed round of each warms the page cache and the code paths.
  storeAppend(path, key, 0);
  bareAppend(path, raw, 0);
  bareAppend(path, passphrase, 0);

  Timing a, b, c;
  for (int i = 1; i <= Rounds; ++i) {
    // Alternate the order so that neither side always follows the other's checkpoint work.
    if (i % 2) {
      timeOnce(a, [&] { storeAppend(path, key, i); });
      timeOnce(b, [&] { bareAppend(path, raw, i); });
    } else {
      timeOnce(b, [&] { bareAppend(path, raw, i); });
      timeOnce(a, [&] { storeAppend(path, key, i); });
    }
    timeOnce(c, [&] { bareAppend(path, passphrase, i); });
  }

  std::printf("%d rounds, one row of %zu columns per operation, file in %s\n", Rounds,
              std::size(Columns), dir.c_str());
  std::printf(
      "(a) store Open+dynaset+AddNew+SetField+Update+Close: mean %9.1f us, median %9.1f us\n",
      a.mean(), a.median());
  std::printf("(b) bare API, raw key:                             mean %9.1f us, median %9.1f us\n",
              b.mean(), b.median());
  std::printf("(c) bare API, passphrase (KDF every open):         mean %9.1f us, median %9.1f us\n",
              c.mean(), c.median());
  // a/b compares the store with the bare API using the raw key; a/c compares it with the bare API
  // that derives the key on every open.
  std::printf("a/b = %.2f   a/c = %.3f\n", a.mean() / b.mean(), a.mean() / c.mean());
  std::filesystem::remove_all(dir);
  return 0;
}
