// A throwaway PostgreSQL cluster for tests and benchmarks: made in a temporary folder, reached
// only through a unix socket there, run by an unprivileged user when the tests run as root, and
// removed with everything in it when the object goes.
#pragma once

#include <memory>
#include <string>

struct pg_conn; // libpq's connection

namespace testing_support {

class PgCluster {
public:
  struct Options {
    bool durable = false; // fsync as a lab's server does it (benchmarks); tests skip it
    int maxConnections = 100;
    std::string password;        // the superuser's; empty: a fresh random one
    std::string parent = "/tmp"; // where the cluster's folder is made (short: the socket is in it)
    // Also listens on 127.0.0.1 (a free port), with TLS on a throwaway certificate for that
    // address, made at the start and signed by a throwaway authority (caFile()). Only one login may
    // come that way: remoteUser(), with a fresh random password; the superuser stays on the unix
    // socket.
    bool tls = false;
    // With tls: the address listened on instead of 127.0.0.1 (another of this machine's, to
    // stand for a server on another computer).
    std::string address = "127.0.0.1";
  };
  // Starts a new cluster; fails the calling test (and returns nullptr) when it cannot.
  static std::unique_ptr<PgCluster> Start(Options options);
  static std::unique_ptr<PgCluster> Start() { return Start(Options{}); }
  ~PgCluster();

  // Stops the server as a lab's administrator would (fast: connections are cut), and starts it
  // again on the same folder.
  bool stop();
  bool start();

  // A new, empty database on the cluster, owned by the superuser.
  std::string createDatabase();
  // The connection URI of a database for a user (the superuser when empty).
  std::string uri(const std::string &database, const std::string &user = "") const;
  // The superuser's name and password (a fresh random one per cluster).
  const std::string &superuser() const { return superuser_; }
  const std::string &password() const { return password_; }
  // With tls: the login that may come over TCP and its password, the URI of a database for it
  // on its address with `parameters` added to its query ("sslmode=require"), and TLS turned on or
  // off (a reload; returns once new connections meet the new setting).
  const std::string &remoteUser() const { return remoteUser_; }
  const std::string &remotePassword() const { return remotePassword_; }
  std::string tcpUri(const std::string &database, const std::string &parameters) const;
  // With tls: the authority's certificate that a client checks the server's with (sslrootcert).
  std::string caFile() const { return folder_ + "/ca.crt"; }
  int port() const { return port_; }
  bool setTls(bool on);
  // Runs SQL as the superuser on a database; returns the error message, empty when it worked.
  std::string exec(const std::string &database, const std::string &sql) const;
  // A seat login of a database made before each study had roles of its own: a member of the
  // ventora_seat that every study shared, with the rights its seats had on `database`. Returns
  // the error message, empty when it worked.
  std::string makeSharedRoleSeat(const std::string &database, const std::string &login,
                                 const std::string &password) const;
  const std::string &folder() const { return folder_; }

private:
  PgCluster() = default;
  bool run(const std::string &command) const;
  void watch();
  std::string bin_;
  std::string folder_;
  std::string superuser_ = "ventora_test";
  std::string password_;
  std::string asUser_; // the prefix that runs a command as the cluster's owner
  int port_ = 5432;    // the socket's number (and the TCP port with tls)
  std::string remoteUser_ = "ventora_remote";
  std::string remotePassword_;
  Options options_;
  int databases_ = 0;
  int watcher_ = -1;   // the process that stops the cluster if this process dies first
  int watchPipe_ = -1; // its pipe's writing end
};

// A connection of any login of its own, kept open for as long as the object, that runs SQL as
// a client other than the program would (a seat's login in the hands of someone trying it).
class PgSession {
public:
  PgSession(const std::string &uri, const std::string &password);
  ~PgSession();
  PgSession(const PgSession &) = delete;
  PgSession &operator=(const PgSession &) = delete;
  bool connected() const { return error_.empty(); }
  const std::string &error() const { return error_; } // why it could not connect
  struct Outcome {
    bool ok = false;
    std::string state;   // the SQLSTATE of a failure
    std::string message; // the server's message of a failure
    long rows = 0;       // rows the last statement changed or returned
    std::string value;   // the last statement's first value, when it returned one
  };
  // Runs one or more statements; the outcome is the last one's, or the first failure's.
  Outcome run(const std::string &sql);

private:
  ::pg_conn *pg_ = nullptr;
  std::string error_;
};

} // namespace testing_support
