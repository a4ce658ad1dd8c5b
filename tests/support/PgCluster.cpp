// A throwaway PostgreSQL cluster in a temporary folder.
#include "PgCluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {

// Debian keeps each version's server programs apart; the newest one is taken.
std::string serverBinaries() {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
    if (std::filesystem::exists(entry.path() / "bin" / "initdb"))
      found.push_back((entry.path() / "bin").string());
  std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return found.empty() ? std::string() : found.back();
}

std::string randomWord(std::size_t n) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += letters[device() % (sizeof letters - 1)];
  return out;
}

} // namespace

std::unique_ptr<PgCluster> PgCluster::Start(Options options) {
  std::unique_ptr<PgCluster> c(new PgCluster());
  c->options_ = options;
  c->bin_ = serverBinaries();
  if (c->bin_.empty()) {
    ADD_FAILURE() << "PostgreSQL's server programs are not installed (scripts/install-deps.sh)";
    return nullptr;
  }
  std::string tmpl = options.parent + "/ventora-pg.XXXXXX";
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
    std::ofstream(c->folder_ + "/pw") << c->password_ << "\n";
    if (geteuid() == 0) {
      passwd *pw = getpwnam("nobody");
      if (chown((c->folder_ + "/pw").c_str(), pw->pw_uid, pw->pw_gid) != 0)
        return nullptr;
    }
  }
  const std::string data = c->folder_ + "/data";
  if (!c->run(c->bin_ + "/initdb -D " + data + " -U " + c->superuser_ +
              " --auth=scram-sha-256 --pwfile=" + c->folder_ +
              "/pw -E UTF8 --locale=C.UTF-8"
              " --no-sync --no-instructions > " +
              c->folder_ + "/initdb.log 2>&1")) {
    ADD_FAILURE() << "initdb failed; see " << c->folder_ << "/initdb.log";
    return nullptr;
  }
  std::filesystem::remove(c->folder_ + "/pw");
  std::ofstream conf(data + "/postgresql.conf", std::ios::app);
  conf << "listen_addresses = ''\n"
       << "unix_socket_directories = '" << c->folder_ << "'\n"
       << "max_connections = " << options.maxConnections << "\n"
       << "shared_buffers = 32MB\n";
  if (!options.durable)
    conf << "fsync = off\nfull_page_writes = off\nsynchronous_commit = off\n";
  conf.close();
  if (!c->start()) {
    ADD_FAILURE() << "the cluster did not start; see " << c->folder_ << "/server.log";
    return nullptr;
  }
  c->watch();
  return c;
}

// A process that outlives the test process only to stop the cluster and remove its folder when
// the test process ends without its destructors (a crash, a failed assertion that aborts): it
// waits for the end of a pipe whose writing end only the test process holds.
void PgCluster::watch() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return;
  const std::string stop = asUser_ + bin_ + "/pg_ctl -D " + folder_ +
                           "/data -m immediate -w stop > /dev/null 2>&1; rm -rf " + folder_;
  pid_t pid = fork();
  if (pid == 0) {
    close(ends[1]);
    char byte;
    while (read(ends[0], &byte, 1) > 0) {
    }
    // Already stopped and removed after an orderly end: both steps then do nothing.
    if (std::filesystem::exists(folder_))
      std::system(stop.c_str());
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
  return std::system((asUser_ + command).c_str()) == 0;
}

bool PgCluster::stop() {
  return run(bin_ + "/pg_ctl -D " + folder_ + "/data -m fast -w stop > /dev/null 2>&1");
}

bool PgCluster::start() {
  return run(bin_ + "/pg_ctl -D " + folder_ + "/data -l " + folder_ +
             "/server.log -w -t 60 start > /dev/null 2>&1");
}

std::string PgCluster::uri(const std::string &database, const std::string &user) const {
  return "postgresql:///" + database + "?host=" + folder_ +
         "&user=" + (user.empty() ? superuser_ : user);
}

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
  const std::string name = "lab" + std::to_string(++databases_);
  std::string error = exec("postgres", "CREATE DATABASE " + name);
  if (!error.empty())
    ADD_FAILURE() << "CREATE DATABASE " << name << ": " << error;
  return name;
}

} // namespace testing_support
