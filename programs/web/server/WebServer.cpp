// ventora-web's server.
#include "programs/web/server/WebServer.h"

#include "programs/web/server/Http.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <csignal>
#include <limits>
#include <cstdio>
#include <sodium.h>
#include <sys/wait.h>

namespace web {

namespace {

// One timeout is used for three things: the request-head timer in acceptConnection, the TLS and
// WebSocket handshakes, and the page's hello timer.
constexpr int RequestTimeoutMs = 10'000; // a whole request head, and a page's hello
// Compared with the page's text size in UTF-16 units and, where needed, in UTF-8 bytes, in
// pageMessage.
constexpr qint64 MaxPageMessage = 4 * 1024;
constexpr qint64 MaxBufferedMessage = 1024 * 1024;
// Bytes a page may leave unread before the server lets it go: a dozen whole frames.
constexpr qint64 MaxUnsentToPage = 32 * 1024 * 1024;
// The rate bucket of a page: what a person's typing and clicking never comes near, while a
// script that floods the visit with input is held back and, if it keeps on, cut off.
constexpr double MessagesPerSecond = 50;
// A new page starts with the full 100 tokens. It can send 100 messages at once; after that, half a
// second of quiet refills 25.
constexpr double MessageBurst = 100;
// Only consecutive drops count. The 201st drop in a row closes the socket, because the check comes
// after the increment.
constexpr int DropsBeforeClose = 200;
// New visits one client address may start in a minute: a lab behind one address starts a few,
// a script starting hundreds of processes is stopped.
constexpr int StartsPerMinute = 20;

// The same sentence is shown when MaxVisits visits are already running.
const char *const FullText = "The study is full at the moment; please try again in a few minutes.";

QString json(const QJsonObject &object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// 32 random bytes in unpadded base64url make a 43-character token that is plain Latin-1.
// findVisit's toLatin1 therefore keeps it byte for byte. The stack copy of the bytes is wiped
// afterwards.
QByteArray newToken() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  const QByteArray token =
      QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes)
          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  sodium_memzero(bytes, sizeof bytes);
  return token;
}

// A normal exit gives "exit status 0", and a visit killed by SIGKILL gives "signal 9".
QString describeStatus(int status) {
  if (WIFEXITED(status))
    return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return QStringLiteral("signal %1").arg(WTERMSIG(status));
  return QStringLiteral("status %1").arg(status);
}

QString clientAddress(const QHostAddress &address) {
  return address.toString();
}

// Who opened a WebSocket. A proxy on this computer (one that speaks TLS for us) names the
// client as the last entry of X-Forwarded-For, which it appends; from anywhere else the header
// is whatever the client wrote and counts for nothing.
QHostAddress clientOf(const QWebSocket &socket) {
  // Only a loopback peer has its header read; any other peer is taken as it is.
  const QHostAddress peer = socket.peerAddress();
  if (!peer.isLoopback())
    return peer;
  const QByteArray forwarded = socket.request().rawHeader("X-Forwarded-For");
  if (forwarded.isEmpty())
    return peer;
  QHostAddress client;
  if (!client.setAddress(QString::fromLatin1(forwarded.split(',').last().trimmed())))
    return peer;
  return client;
}

support::Result<QByteArray> readFile(const std::string &path, const char *setting) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly))
    return support::Error::configuration(
        "The file " + path + " named by " + setting + " in the settings cannot be read (" +
        file.errorString().toStdString() + "); name a readable PEM file there.");
  return file.readAll();
}

} // namespace

// allowedOrigins_ reads settings_, because the settings argument has already been moved from. This
// works only while settings_ is declared before allowedOrigins_.
WebServer::WebServer(Settings settings, std::string visitProgram, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), visitProgram_(std::move(visitProgram)),
      allowedOrigins_(SplitList(settings_.AllowedOrigins)) {
  // clock_ is the time base for the per-address start windows in allowNewVisitFrom.
  clock_.start();
  // Non-secure mode, because any TLS is done by the server made in listen. This WebSocket server
  // never listens itself; it only takes sockets handed over by readRequest.
  webSockets_ =
      new QWebSocketServer(QStringLiteral("ventora-web"), QWebSocketServer::NonSecureMode, this);
  webSockets_->setHandshakeTimeout(RequestTimeoutMs);
  connect(webSockets_, &QWebSocketServer::newConnection, this, &WebServer::acceptWebSocket);
}

// Each page socket is cut from this object first, so that a disconnected signal during teardown
// cannot reach pageGone while pages_ is being destroyed.
WebServer::~WebServer() {
  for (auto &[socket, page] : pages_)
    socket->disconnect(this);
}

support::Status WebServer::listen(const QHostAddress &address, quint16 port) {
  const bool certificate = !settings_.TlsCertificate.empty();
  const bool key = !settings_.TlsKey.empty();
  // Both or neither: setting only TlsKey is refused as "a TLS key without its certificate".
  if (certificate != key)
    return support::Error::configuration(
        "The settings name a TLS " + std::string(certificate ? "certificate" : "key") +
        " without its " + (certificate ? "key" : "certificate") +
        "; set both TlsCertificate and TlsKey, or neither for plain HTTP.");
  if (certificate) {
    VENTORA_TRY_ASSIGN(const QByteArray chainPem,
                       readFile(settings_.TlsCertificate, "TlsCertificate"));
    const QList<QSslCertificate> chain = QSslCertificate::fromData(chainPem, QSsl::Pem);
    if (chain.isEmpty())
      return support::Error::configuration("The file " + settings_.TlsCertificate +
                                           " named by TlsCertificate holds no PEM certificate.");
    VENTORA_TRY_ASSIGN(QByteArray keyPem, readFile(settings_.TlsKey, "TlsKey"));
    QSslKey privateKey;
    // The key is tried under each algorithm until one loads. No passphrase is given, so an
    // encrypted key never loads.
    for (auto algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa, QSsl::Dh}) {
      privateKey = QSslKey(keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
      if (!privateKey.isNull())
        break;
    }
    // The bytes read from the key file are wiped whether or not a key was found.
    sodium_memzero(keyPem.data(), size_t(keyPem.size()));
    if (privateKey.isNull())
      return support::Error::configuration("The file " + settings_.TlsKey +
                                           " named by TlsKey holds no unencrypted PEM private "
                                           "key (RSA or EC).");
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(privateKey);
    // Browsers are not asked for client certificates.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto *ssl = new QSslServer(this);
    ssl->setSslConfiguration(configuration);
    ssl->setHandshakeTimeout(RequestTimeoutMs);
    server_ = ssl;
    tls_ = true;
  } else {
    server_ = new QTcpServer(this);
  }
  // One signal serves both the plain and the TLS server.
  connect(server_, &QTcpServer::pendingConnectionAvailable, this, &WebServer::acceptConnection);
  if (!server_->listen(address, port))
    return support::Error::io(0, "Cannot listen on " + address.toString().toStdString() + ":" +
                                     std::to_string(port) + " (" +
                                     server_->errorString().toStdString() +
                                     "); choose another --listen address or port.");
  return support::success();
}

QString WebServer::url() const {
  const QHostAddress address = server_->serverAddress();
  QString host = address.toString();
  if (address.protocol() == QAbstractSocket::IPv6Protocol)
    host = "[" + host + "]";
  return QStringLiteral("%1://%2:%3").arg(tls_ ? "https" : "http", host).arg(server_->serverPort());
}

void WebServer::log(const QString &line) const {
  // Flushed each time, because visits' stdout and stderr share this stream and their lines must
  // not overtake ours.
  std::fprintf(stderr, "ventora-web: %s\n", line.toUtf8().constData());
  std::fflush(stderr);
}

// --- HTTP ---------------------------------------------------------------------------------------

void WebServer::acceptConnection() {
  while (QTcpSocket *socket = server_->nextPendingConnection()) {
    // During shutdown, new connections are still taken from the queue but aborted at once.
    if (shuttingDown_) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // A child of the socket, so it goes with the socket. It aborts a request whose head is not
    // complete within 10 seconds.
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    timer->start(RequestTimeoutMs);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
    // Bytes may already be buffered before readyRead was connected, so they are read at once
    // rather than waiting for more data.
    if (socket->bytesAvailable() > 0)
      readRequest(socket);
  }
}

void WebServer::answer(QTcpSocket *socket, const QByteArray &response) {
  // Cut from this object first, so that a late readyRead cannot parse and answer a second time.
  // disconnectFromHost closes after the write, and the disconnected connection then frees the
  // socket.
  socket->disconnect(this);
  socket->write(response);
  socket->disconnectFromHost();
}

void WebServer::readRequest(QTcpSocket *socket) {
  // Peeked, not read: a WebSocket upgrade is handed on with its request still unread.
  const QByteArray bytes = socket->peek(MaxRequestHead + 1);
  // Peeking one byte past MaxRequestHead lets ParseRequestHead tell a head at the limit from one
  // over it.
  const HeadParse parse = ParseRequestHead(bytes);
  const QString from = clientAddress(socket->peerAddress());
  switch (parse.state) {
  // The request timer bounds how long an incomplete head is waited for.
  case HeadParse::Incomplete:
    return;
  case HeadParse::TooLarge:
    log("refused a request from " + from + ": its header is larger than 8 KiB");
    return answer(
        socket, Response(431, "text/plain; charset=utf-8", "The request's header is too large.\n"));
  case HeadParse::Malformed:
    log("refused a request from " + from + ": it is no HTTP/1.1 request");
    return answer(socket, Response(400, "text/plain; charset=utf-8", "Bad request.\n"));
  case HeadParse::Complete:
    break;
  }
  const RequestHead &head = parse.head;
  const bool headOnly = head.method == "HEAD";
  // HEAD on /ws is refused with 405 because an upgrade must be a GET.
  if ((head.method != "GET" && !headOnly) || (head.path == "/ws" && headOnly))
    return answer(socket, Response(405, "text/plain; charset=utf-8", "Only GET and HEAD.\n"));
  if (head.path == "/ws") {
    if (head.header("upgrade").toLower() != "websocket")
      return answer(socket, Response(400, "text/plain; charset=utf-8",
                                     "This address is for the page's WebSocket only.\n"));
    const QByteArray origin = head.header("origin");
    if (!OriginAllowed(origin, head.header("host"), allowedOrigins_)) {
      log("refused a WebSocket from " + from + ": its origin \"" + LogText(origin) +
          "\" is neither this server's nor in AllowedOrigins");
      return answer(
          socket, Response(403, "text/plain; charset=utf-8", "This page may not connect here.\n"));
    }
    // The order matters. First the server's readyRead handler is dropped. Then the request timer
    // is deleted so it cannot abort the WebSocket later. Then the socket's own deleteLater
    // connection goes, before the socket is handed on with its request still unread.
    socket->disconnect(this);
    for (QTimer *timer : socket->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
      delete timer;
    socket->disconnect(socket);
    webSockets_->handleConnection(socket);
    return;
  }
  // "/" gives an empty name, and "/", "/demo" and "/index.html" all serve the embedded index.html.
  QString name = QString::fromUtf8(head.path.mid(1));
  bool page = false;
  if (name.isEmpty() || name == "demo" || name == "index.html") {
    name = QStringLiteral("index.html");
    page = true;
  }
  // Only the names of the embedded files are looked up: no path reaches the file system.
  QFile file(":/static/" + name);
  // A name with '/' or a leading '.' gets 404 before any lookup: "/a/b.js" is not found even if
  // that file is embedded.
  if (name.contains('/') || name.startsWith('.') || !file.open(QIODevice::ReadOnly))
    return answer(socket, Response(404, "text/plain; charset=utf-8", "Not found.\n", headOnly));
  answer(socket, Response(200, ContentType(name), file.readAll(), headOnly, page));
}

// --- WebSockets ---------------------------------------------------------------------------------

void WebServer::acceptWebSocket() {
  while (QWebSocket *socket = webSockets_->nextPendingConnection()) {
    if (shuttingDown_) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Qt's own limit only keeps a socket from holding more than a megabyte; the page's limit is
    // kept in pageMessage, which can say in the log why a socket was closed.
    socket->setMaxAllowedIncomingMessageSize(MaxBufferedMessage);
    // Both limits are far above 4 KiB, so any message between 4 KiB and 1 MiB still reaches
    // pageMessage.
    socket->setMaxAllowedIncomingFrameSize(MaxBufferedMessage);
    auto page = std::make_unique<Page>();
    page->address = clientOf(*socket);
    // The bucket starts full.
    page->tokens = MessageBurst;
    page->refilled.start();
    // The socket's child, so that it goes with the socket, never while it is firing.
    page->hello = new QTimer(socket);
    page->hello->setSingleShot(true);
    // The lambda's context is the socket, so the timeout cannot fire once the socket is gone.
    connect(page->hello, &QTimer::timeout, socket, [this, socket] {
      log("closed a WebSocket from " + clientAddress(pages_.at(socket)->address) +
          ": no hello within 10 seconds");
      socket->abort();
    });
    page->hello->start(RequestTimeoutMs);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { pageMessage(socket, text); });
    // Binary messages are only logged; they neither count against the rate bucket nor reach a
    // visit.
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket] {
      log("dropped a binary message from " + clientAddress(pages_.at(socket)->address));
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { pageGone(socket); });
    pages_.emplace(socket, std::move(page));
  }
}

// Each message passes the size check, then the rate bucket, and then goes to hello, to the
// attached visit, or nowhere.
void WebServer::pageMessage(QWebSocket *socket, const QString &text) {
  const auto found = pages_.find(socket);
  if (found == pages_.end())
    return;
  Page &page = *found->second;
  // A UTF-16 unit is at most 3 UTF-8 bytes, so only texts over 4096/3 = 1365 units can exceed 4
  // KiB and need encoding. For example, 2000 Cyrillic characters are 4000 bytes and pass.
  if (text.size() > MaxPageMessage ||
      (text.size() > MaxPageMessage / 3 && text.toUtf8().size() > MaxPageMessage)) {
    log("closed the WebSocket of " + clientAddress(page.address) + ": a message longer than 4 KiB" +
        (page.visit ? " (visit " + shortToken(page.visit->token) + ")" : QString()));
    socket->close(QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("Message too long."));
    return;
  }
  // restart returns the milliseconds since the last message and resets the timer. A 20 ms gap adds
  // one token, and the total is capped at 100.
  page.tokens =
      std::min(MessageBurst, page.tokens + page.refilled.restart() / 1000.0 * MessagesPerSecond);
  if (page.tokens < 1) {
    // Only the first drop of a run is logged.
    if (page.droppedInARow++ == 0)
      log("dropping messages from " + clientAddress(page.address) + ": more than 50 a second" +
          (page.visit ? " (visit " + shortToken(page.visit->token) + ")" : QString()));
    if (page.droppedInARow > DropsBeforeClose) {
      log("closed the WebSocket of " + clientAddress(page.address) + ": it kept flooding");
      socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                    QStringLiteral("Too many messages."));
    }
    return;
  }
  page.tokens -= 1;
  page.droppedInARow = 0;
  // The hello timer has stopped with no visit, so the hello timed out or was refused.
  if (!page.hello->isActive() && !page.visit)
    return; // refused or timed out; the socket is closing
  if (page.hello->isActive())
    return hello(socket, page, text);
  Visit &visit = *page.visit;
  // Once a visit is ending, page input is no longer forwarded.
  if (!visit.process->running() || visit.ending)
    return;
  const bool sent = visit.process->send(text.toUtf8(), false);
  // A failing send is logged once per run; a later successful send clears backlogged.
  if (!sent && !visit.backlogged)
    log("dropping messages for visit " + shortToken(visit.token) +
        ": it has not read the last megabytes sent to it");
  visit.backlogged = !sent;
}

void WebServer::refuse(QWebSocket *socket, const QString &text, const QString &reason) {
  log("refused a visit from " + clientAddress(pages_.at(socket)->address) + ": " + reason);
  // The sentence is for the page and the reason for the log. close follows the queued message.
  socket->sendTextMessage(json({{"t", "refused"}, {"text", text}}));
  socket->close();
}

void WebServer::hello(QWebSocket *socket, Page &page, const QString &text) {
  page.hello->stop();
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  const QJsonObject message = document.object();
  // Text that is not JSON gives a document that is no object and is refused here.
  if (!document.isObject() || message.value("t") != QJsonValue("hello"))
    return refuse(socket,
                  QStringLiteral("The page did not greet the server as the study's page does; "
                                 "please reload it."),
                  "its first message is no hello");
  // A token of a running visit reattaches the page without counting against MaxVisits or the start
  // rate. The rest of the hello is ignored.
  if (Visit *visit = findVisit(message.value("token").toString()))
    return attach(socket, page, visit);
  // Visits that are ending still count until they are reaped.
  const auto running = std::count_if(visits_.begin(), visits_.end(),
                                     [](const auto &v) { return v->process->running(); });
  if (running >= settings_.MaxVisits)
    return refuse(socket, FullText,
                  QStringLiteral("MaxVisits (%1) visits are running").arg(settings_.MaxVisits));
  auto start = StartFromHello(settings_, message);
  if (!start)
    return refuse(socket, QString::fromStdString(start.error().message),
                  QString::fromStdString(start.error().message));
  // Checked after the link rules, so a refused link uses no start slot. A spawn that fails below
  // still uses one.
  if (!allowNewVisitFrom(page.address))
    return refuse(socket,
                  QStringLiteral("Too many visits were started from your address in the last "
                                 "minute; please try again in a minute."),
                  QStringLiteral("more than %1 new visits in a minute").arg(StartsPerMinute));
  auto process = VisitProcess::Start(visitProgram_);
  if (!process) {
    log(QString::fromStdString(process.error().message));
    return refuse(socket,
                  QStringLiteral("The study cannot start a visit at the moment; please try "
                                 "again in a few minutes."),
                  "the visit program did not start");
  }
  auto visit = std::make_unique<Visit>();
  Visit *v = visit.get();
  v->process = process.release();
  v->token = newToken();
  v->idle.setSingleShot(true);
  // The idle timer only starts when the page goes, in pageGone.
  connect(&v->idle, &QTimer::timeout, this, [this, v] { endVisit(v, "no page for VisitTimeout"); });
  connect(v->process.get(), &VisitProcess::message, this,
          [this, v](const QByteArray &json) { visitMessage(v, json); });
  connect(v->process.get(), &VisitProcess::broken, this,
          [this, v] { endVisit(v, "its socket closed"); });
  visits_.push_back(std::move(visit));
  log(QStringLiteral("visit %1 started (process %2, %3 page, from %4)")
          .arg(shortToken(v->token))
          .arg(v->process->pid())
          .arg(start->page, clientAddress(page.address)));
  // Sent before attach, so the visit gets "start" first and then "attached".
  v->process->send(QJsonDocument(StartMessage(*start)).toJson(QJsonDocument::Compact), true);
  attach(socket, page, v);
}

void WebServer::attach(QWebSocket *socket, Page &page, Visit *visit) {
  // The old page's entry stops pointing at the visit, so that its later pageGone does not detach
  // the visit from the new page.
  if (visit->page && visit->page != socket) {
    QWebSocket *old = visit->page;
    if (const auto found = pages_.find(old); found != pages_.end())
      found->second->visit = nullptr;
    old->sendTextMessage(json({{"t", "replaced"}}));
    old->close();
    log("visit " + shortToken(visit->token) + ": its page was replaced by another");
  }
  visit->page = socket;
  visit->idle.stop();
  page.visit = visit;
  // The token is sent on every attach, so the page can reconnect with it.
  socket->sendTextMessage(json({{"t", "welcome"}, {"token", QString::fromLatin1(visit->token)}}));
  visit->process->send(R"({"t":"attached"})", true);
  log("visit " + shortToken(visit->token) + " attached (from " + clientAddress(page.address) + ")");
}

void WebServer::pageGone(QWebSocket *socket) {
  const auto found = pages_.find(socket);
  if (found == pages_.end())
    return;
  Visit *visit = found->second->visit;
  pages_.erase(found);
  socket->deleteLater();
  // A page that was replaced, or never attached, leaves its visit alone.
  if (!visit || visit->page != socket)
    return;
  visit->page = nullptr;
  if (visit->process->running() && !visit->ending) {
    visit->process->send(R"({"t":"detached"})", true);
    // QTimer counts in int milliseconds: a timeout of weeks is as good as none.
    visit->idle.start(std::min(settings_.VisitTimeout, std::numeric_limits<int>::max() / 1000) *
                      1000);
    log("visit " + shortToken(visit->token) + " detached");
  }
}

// Tokens are never empty, so a hello without a token never matches.
WebServer::Visit *WebServer::findVisit(const QString &token) {
  const QByteArray given = token.toLatin1();
  Visit *match = nullptr;
  // Every running visit's token is compared, each in constant time, so that how long the answer
  // takes tells nothing of how near a guess came.
  for (const auto &visit : visits_)
    if (given.size() == visit->token.size() &&
        sodium_memcmp(given.constData(), visit->token.constData(), size_t(given.size())) == 0 &&
        visit->process->running() && !visit->ending)
      match = visit.get();
  return match;
}

// A sliding window of start times is kept per client key. For example, after 20 starts from t = 0
// to 5 s, the next is refused until t = 60 s, when the first start drops out (front <= now -
// 60000).
bool WebServer::allowNewVisitFrom(const QHostAddress &address) {
  const qint64 now = clock_.elapsed();
  // Old times are purged for every key and empty keys are erased, so starts_ only holds addresses
  // with a start in the last minute.
  for (auto it = starts_.begin(); it != starts_.end();) {
    while (!it->empty() && it->front() <= now - 60'000)
      it->pop_front();
    it = it->empty() ? starts_.erase(it) : std::next(it);
  }
  auto &times = starts_[ClientKey(address)];
  if (int(times.size()) >= StartsPerMinute)
    return false;
  times.push_back(now);
  return true;
}

// --- Visits -------------------------------------------------------------------------------------

void WebServer::visitMessage(Visit *visit, const QByteArray &message) {
  // Only a visit's short messages can be its end; its frames are never parsed here.
  if (message.size() < 4096 && message.contains("\"end\"") &&
      QJsonDocument::fromJson(message).object().value("t") == QJsonValue("end"))
    visit->endSent = true;
  if (!visit->page)
    return;
  // A browser that stops reading (a laptop asleep with the socket open) must not make the server
  // hold every frame its visit sends meanwhile: the page goes, and comes back to a whole frame
  // when it reconnects.
  if (visit->page->bytesToWrite() > MaxUnsentToPage) {
    // Aborting, not closing, drops what is queued at once.
    log("closed the WebSocket of visit " + shortToken(visit->token) +
        ": its page has not read its last " + QString::number(MaxUnsentToPage >> 20) + " MiB");
    visit->page->abort();
    return;
  }
  visit->page->sendTextMessage(QString::fromUtf8(message));
}

void WebServer::endVisit(Visit *visit, const char *why) {
  // A visit already reaped, or never started, is left alone.
  if (!visit->process->running())
    return;
  // A second call sends SIGTERM again but keeps the first 10-second deadline, because terminate
  // leaves a running kill timer alone.
  if (!visit->ending)
    log("ending visit " + shortToken(visit->token) + ": " + why);
  visit->ending = true;
  visit->idle.stop();
  visit->process->terminate();
}

void WebServer::reapVisits() {
  for (;;) {
    int status = 0;
    // Any child is reaped without blocking. A pid that belongs to no visit is skipped.
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0)
      break;
    const auto found = std::find_if(visits_.begin(), visits_.end(),
                                    [pid](const auto &v) { return v->process->pid() == pid; });
    if (found == visits_.end())
      continue;
    (*found)->process->reaped(status);
    // reaped has already read and emitted the visit's last messages, so they reach the page before
    // it is closed.
    visitEnded(found->get());
  }
  // During shutdown, the last reaped visit emits finished.
  if (shuttingDown_ && visits_.empty())
    emit finished();
}

void WebServer::visitEnded(Visit *visit) {
  log("visit " + shortToken(visit->token) + " ended (" +
      describeStatus(visit->process->waitStatus()) + ")");
  if (QWebSocket *socket = visit->page) {
    if (const auto found = pages_.find(socket); found != pages_.end())
      found->second->visit = nullptr;
    if (shuttingDown_) {
      socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    } else {
      // A page that has already had the visit's "end" message is not also told "gone".
      if (!visit->endSent)
        socket->sendTextMessage(json({{"t", "gone"}}));
      socket->close();
    }
  }
  const auto found = std::find_if(visits_.begin(), visits_.end(),
                                  [visit](const auto &v) { return v.get() == visit; });
  // Ownership is taken before erase. The process is cut from this object so that no message or
  // broken signal can reach the dead Visit.
  std::unique_ptr<Visit> owned = std::move(*found);
  visits_.erase(found);
  owned->process->disconnect(this);
  // Let go after this turn of the loop, in case one of its notifiers is still on the stack.
  owned->process.release()->deleteLater();
}

// Calling it again does nothing. Pages with a visit stay open until visitEnded closes them with
// CloseCodeGoingAway. If no visits remain, finished is emitted now; otherwise reapVisits emits it.
void WebServer::shutdown() {
  if (shuttingDown_)
    return;
  shuttingDown_ = true;
  log("stopping: ending " + QString::number(visits_.size()) + " visit(s)");
  if (server_)
    server_->close();
  for (auto &visit : visits_)
    endVisit(visit.get(), "the server is stopping");
  for (auto &[socket, page] : pages_)
    if (!page->visit)
      socket->close(QWebSocketProtocol::CloseCodeGoingAway);
  if (visits_.empty())
    emit finished();
}

} // namespace web
