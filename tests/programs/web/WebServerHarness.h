// A ventora-web of its own for each test, in a folder of its own with its own settings and the
// stand-in visit, and WebSocket and raw HTTP clients to talk to it.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QWebSocket>

#include <functional>

namespace webtest {

// Runs the event loop until `done` holds or `ms` have passed; whether it held.
bool WaitFor(const std::function<bool()> &done, int ms = 20'000);

class Server {
public:
  // Starts the server with these lines in its ventora.ini; fails the test when it does not say
  // it listens.
  explicit Server(const QString &settings = {}, const QStringList &arguments = {});
  ~Server();
  bool started() const { return port_ != 0; }
  quint16 port() const { return port_; }
  QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  QString url(const QString &path) const;
  QString folder() const { return dir_.path(); }
  // Everything the server wrote on stderr so far.
  QString log();
  QProcess &process() { return process_; }
  bool tls = false;

private:
  QTemporaryDir dir_;
  QProcess process_;
  quint16 port_ = 0;
  QString log_;
};

// The whole answer to `request` sent as raw bytes; empty when the server closed without one.
struct HttpAnswer {
  int status = 0;
  QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased
  QByteArray body;
  QByteArray header(const QByteArray &name) const;
};
HttpAnswer Http(quint16 port, const QByteArray &request);

class Client {
public:
  explicit Client(const QString &origin);
  bool open(const QString &url, const QSslConfiguration *tls = nullptr,
            const QByteArray &forwardedFor = {});
  void send(const QJsonObject &message);
  void sendText(const QString &text) { socket_.sendTextMessage(text); }
  // The next message of type `t` (those before it are passed over); empty when none came.
  QJsonObject next(const QString &t);
  // A hello and its welcome's token (empty when refused).
  QString hello(const QJsonValue &token = QJsonValue::Null, const QJsonObject &query = {},
                const QString &page = "visit");
  bool waitClosed();
  bool closed() const { return closed_; }
  int closeCode() const { return socket_.closeCode(); }
  QList<QJsonObject> received; // every message so far
  QWebSocket &socket() { return socket_; }

private:
  QWebSocket socket_;
  qsizetype read_ = 0;
  bool closed_ = false;
};

// Whether a process of that number still exists (a zombie counts as gone).
bool ProcessAlive(qint64 pid);

} // namespace webtest
