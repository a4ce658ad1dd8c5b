// ventora-web's server: the page and its files over HTTP, and a WebSocket per page relayed to
// the visit process that page belongs to.
#pragma once

#include "database/Settings.h"
#include "platform/support/Result.h"
#include "programs/web/server/Links.h"
#include "programs/web/server/VisitProcess.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <unordered_map>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace web {

class WebServer : public QObject {
  Q_OBJECT
public:
  // `visitProgram`: the ventora-web-visit executable each visit runs.
  WebServer(Settings settings, std::string visitProgram, QObject *parent = nullptr);
  ~WebServer() override;

  // Listens on the address (port 0: any free port), with TLS when the settings name a
  // certificate and a key; fails with a sentence naming what could not be used.
  support::Status listen(const QHostAddress &address, quint16 port);
  // "http://127.0.0.1:8080", with the port actually taken.
  QString url() const;

  // SIGCHLD came: reaps every visit that has ended.
  void reapVisits();
  // SIGTERM or SIGINT came: no new connections; every visit is ended; finished() once all are.
  void shutdown();

signals:
  void finished();

private:
  struct Visit {
    std::unique_ptr<VisitProcess> process;
    QByteArray token;
    QPointer<QWebSocket> page;
    QTimer idle; // no page for VisitTimeout seconds
    bool ending = false;
    bool endSent = false;    // the visit said "end"; no "gone" after it
    bool backlogged = false; // the page's messages are dropped: the visit does not read them
  };
  struct Page {
    QHostAddress address;
    QTimer *hello = nullptr; // the first message must come soon
    Visit *visit = nullptr;  // after the hello
    double tokens = 0;       // of the rate bucket
    QElapsedTimer refilled;
    int droppedInARow = 0;
  };

  void acceptConnection();
  void readRequest(QTcpSocket *socket);
  void answer(QTcpSocket *socket, const QByteArray &response);
  void acceptWebSocket();
  void pageMessage(QWebSocket *socket, const QString &text);
  void hello(QWebSocket *socket, Page &page, const QString &text);
  void refuse(QWebSocket *socket, const QString &text, const QString &reason);
  void attach(QWebSocket *socket, Page &page, Visit *visit);
  void pageGone(QWebSocket *socket);
  void visitMessage(Visit *visit, const QByteArray &json);
  void visitEnded(Visit *visit);
  void endVisit(Visit *visit, const char *why);
  Visit *findVisit(const QString &token);
  bool allowNewVisitFrom(const QHostAddress &address);
  void log(const QString &line) const;
  static QString shortToken(const QByteArray &token) { return QString::fromLatin1(token.left(6)); }

  Settings settings_;
  std::string visitProgram_;
  QList<QByteArray> allowedOrigins_;
  bool tls_ = false;
  bool shuttingDown_ = false;
  QTcpServer *server_ = nullptr;
  QWebSocketServer *webSockets_ = nullptr;
  std::vector<std::unique_ptr<Visit>> visits_;
  std::unordered_map<QWebSocket *, std::unique_ptr<Page>> pages_;
  QHash<QHostAddress, std::deque<qint64>> starts_; // when each address last started visits
  QElapsedTimer clock_;
};

} // namespace web
