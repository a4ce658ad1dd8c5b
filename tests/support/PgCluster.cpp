// A throwaway PostgreSQL cluster in a temporary folder.
#include "tests/support/PgCluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <random>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

namespace {

// Debian keeps each version's server programs apart; the newest one is taken.
std::string serverBinaries() {
  // Collects every installed version folder that has initdb.
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
    if (std::filesystem::exists(entry.path() / "bin" / "initdb"))
      found.push_back((entry.path() / "bin").string());
  // Sorts shorter paths first, then alphabetically, so that the version folders 9 and 16 end in
  // the order 9, 16, which plain string order would reverse.
  std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return found.empty() ? std::string() : found.back();
}

std::string randomWord(std::size_t n) {
  // Each character is drawn from the 36 letters and digits; sizeof letters - 1 leaves out the
  // terminating null.
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += letters[device() % (sizeof letters - 1)];
  return out;
}

// A TCP port on 127.0.0.1 that nobody listens on at the moment, or 0.
int freePort() {
  // Binding to port 0 lets the system choose a free port, which getsockname reads back. The socket
  // is closed at once so that the server can bind that port.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0)
    return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

} // namespace

// Builds the cluster step by step, failing the test and returning null at the first step that
// fails. The steps are: find the programs, make the folder, run initdb, append settings, and for
// TLS make certificates and TCP access. It then starts the server, starts the watcher and, for
// TLS, creates the remote role.
std::unique_ptr<PgCluster> PgCluster::Start(Options options) {
  std::unique_ptr<PgCluster> c(new PgCluster());
  c->options_ = options;
  c->bin_ = serverBinaries();
  if (c->bin_.empty()) {
    ADD_FAILURE() << "PostgreSQL's server programs are not installed (scripts/install-deps.sh)";
    return nullptr;
  }
  std::string tmpl = options.parent + "/ventora-pg.XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl holds the created folder's path afterwards.
  if (!mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "no temporary folder for the cluster";
    return nullptr;
  }
  c->folder_ = tmpl.c_str();
  c->password_ = options.password.empty() ? randomWord(24) : options.password;
  // initdb refuses to run as root: the cluster then belongs to an unprivileged user.
  if (geteuid() == 0) {
    passwd *pw = getpwnam("nobody");
    if (!pw || chown(c->folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      ADD_FAILURE() << "the cluster's folder cannot be given to the user nobody";
      return nullptr;
    }
    c->asUser_ = "runuser -u nobody -- ";
  }
  {
    // initdb reads the superuser's password from this file, which is removed once initdb has run.
    // Under root the file must belong to nobody, or initdb could not read it.
    std::ofstream(c->folder_ + "/pw") << c->password_ << "\n";
    if (geteuid() == 0) {
      passwd *pw = getpwnam("nobody");
      if (chown((c->folder_ + "/pw").c_str(), pw->pw_uid, pw->pw_gid) != 0)
        return nullptr;
    }
  }
  const std::string data = c->folder_ + "/data";
  // The command runs through asUser_, so under root initdb runs as nobody. Its output goes to
  // initdb.log, which the failure message points at.
  if (!c->run(c->bin_ + "/initdb -D " + data + " -U " + c->superuser_ +
              " --auth=scram-sha-256 --pwfile=" + c->folder_ +
              "/pw -E UTF8 --locale=C.UTF-8"
              " --no-sync --no-instructions > " +
              c->folder_ + "/initdb.log 2>&1")) {
    ADD_FAILURE() << "initdb failed; see " << c->folder_ << "/initdb.log";
    return nullptr;
  }
  std::filesystem::remove(c->folder_ + "/pw");
  // Appended settings come after the defaults initdb wrote, so they take effect over them. An
  // empty listen_addresses leaves only the unix socket, placed in the cluster's folder.
  std::ofstream conf(data + "/postgresql.conf", std::ios::app);
  conf << "listen_addresses = ''\n"
       << "unix_socket_directories = '" << c->folder_ << "'\n"
       << "max_connections = " << options.maxConnections << "\n"
       << "shared_buffers = 32MB\n";
  // Unless durability is asked for, the server does not wait for its writes to reach the disk.
  if (!options.durable)
    conf << "fsync = off\nfull_page_writes = off\nsynchronous_commit = off\n";
  if (options.tls) {
    // An authority of the test's own signs the server's certificate, which names the address it
    // listens on; both live two days, and the server's key is readable by its owner only.
    const std::string &f = c->folder_, &address = options.address;
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // set -e stops the script at the first failing command. The server's key and certificate are
    // written into the data folder as server.key and server.crt, where the server looks for them
    // with ssl on.
    std::ofstream(f + "/certificates.sh")
        << "set -e\n"
        << "openssl req -x509 " << key << "-days 2 -subj /CN=ventora-test-ca -keyout " << f
        << "/ca.key -out " << f << "/ca.crt\n"
        << "openssl req " << key << "-subj /CN=" << address << " -keyout " << data
        << "/server.key -out " << f << "/server.csr\n"
        << "echo subjectAltName=IP:" << address << " > " << f << "/server.ext\n"
        << "openssl x509 -req -in " << f << "/server.csr -CA " << f << "/ca.crt -CAkey " << f
        << "/ca.key -CAcreateserial -days 2 -extfile " << f << "/server.ext -out " << data
        << "/server.crt\n"
        << "chmod 600 " << data << "/server.key\n";
    if (!c->run("sh " + f + "/certificates.sh > " + f + "/openssl.log 2>&1")) {
      ADD_FAILURE() << "openssl could not make a certificate; see " << c->folder_ << "/openssl.log";
      return nullptr;
    }
    conf << "ssl = on\n";
    // Over TCP only the remote login, with its password; everything else on the unix socket.
    std::ofstream(data + "/pg_hba.conf", std::ios::trunc)
        << "local all all scram-sha-256\n"
        << "host all " << c->remoteUser_ << " " << options.address
        << (options.address.find(':') == std::string::npos ? "/32" : "/128") << " scram-sha-256\n";
    c->remotePassword_ = randomWord(24);
  }
  conf.close();
  // Another process may take the free port before the server does: a new one is tried then.
  bool started = false;
  // Without TLS the server has only its unix socket, so one attempt is made. With TLS each attempt
  // appends a fresh port, and the later lines override the earlier ones.
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (options.tls) {
      c->port_ = freePort();
      std::ofstream(data + "/postgresql.conf", std::ios::app)
          << "listen_addresses = '" << options.address << "'\nport = " << c->port_ << "\n";
    }
    started = c->start();
    if (!options.tls)
      break;
  }
  if (!started) {
    ADD_FAILURE() << "the cluster did not start; see " << c->folder_ << "/server.log";
    return nullptr;
  }
  // Started only once the server runs, so the watcher's stop command has a server to stop.
  c->watch();
  if (options.tls) {
    // The remote role is created over the unix socket as the superuser. Its random password is
    // what a TCP client must give.
    const std::string error =
        c->exec("postgres",
                "CREATE ROLE " + c->remoteUser_ + " LOGIN PASSWORD '" + c->remotePassword_ + "'");
    if (!error.empty()) {
      ADD_FAILURE() << "the remote login: " << error;
      return nullptr;
    }
  }
  return c;
}

// A process that outlives the test process only to stop the cluster and remove its folder when
// the test process ends without its destructors (a crash, a failed assertion that aborts): it
// waits for the end of a pipe whose writing end only the test process holds.
void PgCluster::watch() {
  int ends[2];
  // O_CLOEXEC keeps the writing end out of the programs the test process starts through system(),
  // so only the test process keeps the watcher waiting.
  if (pipe2(ends, O_CLOEXEC) != 0)
    return;
  const std::string stop = asUser_ + bin_ + "/pg_ctl -D " + folder_ +
                           "/data -m immediate -w stop > /dev/null 2>&1; rm -rf " + folder_;
  pid_t pid = fork();
  if (pid == 0) {
    close(ends[1]);
    char byte;
    // read returns 0 once every writing end is closed, which happens when the test process closes
    // watchPipe_ or exits in any way.
    while (read(ends[0], &byte, 1) > 0) {
    }
    // Already stopped and removed after an orderly end: both steps then do nothing.
    if (std::filesystem::exists(folder_))
      std::system(stop.c_str());
    // _exit ends the child without running the test process's exit handlers or destructors, which
    // it inherited through fork.
    _exit(0);
  }
  close(ends[0]);
  if (pid < 0) {
    close(ends[1]);
    return;
  }
  watcher_ = pid;
  watchPipe_ = ends[1];
}

// A cluster whose folder was never set has nothing to stop. Otherwise the server is stopped and
// the folder removed. Then the pipe is closed, so the watcher wakes, finds no folder and exits,
// and it is waited for.
PgCluster::~PgCluster() {
  if (folder_.empty())
    return;
  run(bin_ + "/pg_ctl -D " + folder_ + "/data -m immediate -w stop > /dev/null 2>&1");
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
  if (watchPipe_ >= 0) {
    close(watchPipe_);
    waitpid(watcher_, nullptr, 0);
  }
}

bool PgCluster::run(const std::string &command) const {
  // system() returns 0 only when the shell command exits with status 0.
  return std::system((asUser_ + command).c_str()) == 0;
}

bool PgCluster::stop() {
  // The fast mode ends the sessions and shuts down in order, unlike the immediate mode used at
  // teardown; -w waits until the server has stopped.
  return run(bin_ + "/pg_ctl -D " + folder_ + "/data -m fast -w stop > /dev/null 2>&1");
}

bool PgCluster::start() {
  // Waits up to 60 seconds for the server to accept connections, with its output going to
  // server.log.
  return run(bin_ + "/pg_ctl -D " + folder_ + "/data -l " + folder_ +
             "/server.log -w -t 60 start > /dev/null 2>&1");
}

std::string PgCluster::uri(const std::string &database, const std::string &user) const {
  // A host that is a folder makes libpq use the unix socket in that folder, and the port picks the
  // socket's file name.
  return "postgresql:///" + database + "?host=" + folder_ + "&port=" + std::to_string(port_) +
         "&user=" + (user.empty() ? superuser_ : user);
}

std::string PgCluster::tcpUri(const std::string &database, const std::string &parameters) const {
  const std::string &address = options_.address;
  // An IPv6 address is put in brackets so that its colons are not read as the port separator.
  const std::string host = address.find(':') == std::string::npos ? address : "[" + address + "]";
  return "postgresql://" + host + ":" + std::to_string(port_) + "/" + database +
         "?user=" + remoteUser_ + (parameters.empty() ? "" : "&" + parameters);
}

// Writes the setting with ALTER SYSTEM and asks the server to reload its configuration. It then
// polls up to 500 times at 10 ms, about five seconds in all. Each poll is a new session that
// raises an error until ssl shows the requested value.
bool PgCluster::setTls(bool on) {
  const std::string value = on ? "on" : "off";
  if (!exec("postgres", "ALTER SYSTEM SET ssl = " + value).empty() ||
      !exec("postgres", "SELECT pg_reload_conf()").empty())
    return false;
  // A new session shows the setting once the server has read it again.
  for (int i = 0; i < 500; ++i) {
    if (exec("postgres", "DO $$ BEGIN IF current_setting('ssl') <> '" + value +
                             "' THEN RAISE EXCEPTION 'not yet'; END IF; END $$")
            .empty())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Creates the shared ventora_seat role only if it is absent, so a second seat only adds its own
// login role. The grants are then given in the named database: read every table, insert and update
// the five result tables, and use their sequences. Returns the first error, or empty.
std::string PgCluster::makeSharedRoleSeat(const std::string &database, const std::string &login,
                                          const std::string &password) const {
  std::string error =
      exec("postgres", "DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE "
                       "rolname = 'ventora_seat') THEN CREATE ROLE ventora_seat; "
                       "END IF; END$$; CREATE ROLE " +
                           login + " LOGIN PASSWORD '" + password + "' IN ROLE ventora_seat");
  if (!error.empty())
    return error;
  return exec(database, "GRANT CONNECT ON DATABASE " + database +
                            " TO ventora_seat; GRANT USAGE ON SCHEMA public TO ventora_seat; "
                            "GRANT SELECT ON ALL TABLES IN SCHEMA public TO ventora_seat; GRANT "
                            "INSERT, UPDATE ON datSubject, datExperimentTrials, datTrialSummary, "
                            "datUserTimesSummary, datQuestionnaire TO ventora_seat; GRANT USAGE, "
                            "SELECT ON ALL SEQUENCES IN SCHEMA public TO ventora_seat");
}

// Opens a fresh connection as the superuser for each call. The URI goes in as dbname, with
// expand_dbname set to 1 so that libpq parses it, and the password is passed apart. Returns empty
// on success, else the connection's or the statement's error text.
std::string PgCluster::exec(const std::string &database, const std::string &sql) const {
  const char *keywords[] = {"dbname", "password", nullptr};
  const std::string where = uri(database);
  const char *values[] = {where.c_str(), password_.c_str(), nullptr};
  PGconn *conn = PQconnectdbParams(keywords, values, 1);
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    PGresult *res = PQexec(conn, sql.c_str());
    auto status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      error = PQresultErrorMessage(res);
    PQclear(res);
  }
  PQfinish(conn);
  return error;
}

std::string PgCluster::createDatabase() {
  // Names run lab1, lab2 and so on from a counter kept per cluster. On failure the test fails, but
  // the name is still returned.
  const std::string name = "lab" + std::to_string(++databases_);
  std::string error = exec("postgres", "CREATE DATABASE " + name);
  if (!error.empty())
    ADD_FAILURE() << "CREATE DATABASE " << name << ": " << error;
  return name;
}

PgSession::PgSession(const std::string &uri, const std::string &password) {
  const char *keywords[] = {"dbname", "password", nullptr};
  const char *values[] = {uri.c_str(), password.c_str(), nullptr};
  pg_ = PQconnectdbParams(keywords, values, 1);
  // The notice processor discards server notices, which libpq would otherwise print on stderr.
  if (PQstatus(pg_) != CONNECTION_OK)
    error_ = PQerrorMessage(pg_);
  else
    PQsetNoticeProcessor(
        pg_, [](void *, const char *) {}, nullptr);
}

PgSession::~PgSession() {
  PQfinish(pg_);
}

PgSession::Outcome PgSession::run(const std::string &sql) {
  Outcome out;
  if (!connected()) {
    out.message = error_;
    return out;
  }
  // PQexec keeps only the last result; each one is read here instead, so that a failure in the
  // middle is the one reported.
  if (!PQsendQuery(pg_, sql.c_str())) {
    out.message = PQerrorMessage(pg_);
    return out;
  }
  out.ok = true;
  while (PGresult *res = PQgetResult(pg_)) {
    const auto status = PQresultStatus(res);
    // Only the first failure is recorded, with its SQLSTATE. Later results are still read and
    // cleared.
    if (out.ok && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      out.ok = false;
      const char *state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
      out.state = state ? state : "";
      out.message = PQresultErrorMessage(res);
    } else if (out.ok) {
      const char *changed = PQcmdTuples(res);
      // PQcmdTuples is empty for commands that report no count, so the row count falls back to the
      // number of returned rows. With several statements, rows and value come from the last
      // successful result: "INSERT ...; SELECT 7" leaves rows 1 and value "7".
      out.rows = *changed ? std::atol(changed) : PQntuples(res);
      out.value = PQntuples(res) > 0 && PQnfields(res) > 0 ? PQgetvalue(res, 0, 0) : "";
    }
    PQclear(res);
  }
  return out;
}

} // namespace testing_support
