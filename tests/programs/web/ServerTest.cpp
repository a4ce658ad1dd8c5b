// ventora-web as a browser and a visit meet it: its files and answers over HTTP, who may open
// a WebSocket, the hello and its link rules, relaying, reconnecting, and visits that crash,
// hang, are left alone, are too many, or are ended with the server.
#include "tests/programs/web/WebServerHarness.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSslCertificate>
#include <QTcpSocket>

#include <csignal>
#include <gtest/gtest.h>

namespace {

using webtest::Client;
using webtest::Http;
using webtest::ProcessAlive;
using webtest::Server;
using webtest::WaitFor;

// The same policy HttpTest expects from Response, here checked on answers that come over a real
// connection.
const char *const Policy = "default-src 'self'; img-src 'self' data:; connect-src 'self'; "
                           "frame-ancestors 'self'; base-uri 'none'; form-action 'none'";

// A minimal request head: the request line, a Host header, and the blank line that ends it. The
// default method is GET.
QByteArray get(const QByteArray &path, const QByteArray &method = "GET") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A JSON number arrives as a double, so it is converted to qint64; a frame without "pid" gives 0.
qint64 pidOf(const QJsonObject &frame) {
  return qint64(frame.value("pid").toDouble());
}

// Each of these paths, queries included, must give back the same index page with the same headers.
TEST(WebServer, ServesThePageAndItsFiles) {
  Server server;
  ASSERT_TRUE(server.started());
  QFile index(STATIC_DIR "/index.html");
  // If the page cannot be read from STATIC_DIR, the loop falls back to checking for a doctype
  // instead of comparing bytes.
  const QByteArray page = index.open(QIODevice::ReadOnly) ? index.readAll() : QByteArray();
  for (const char *path : {"/", "/demo", "/demo?blocks=1", "/?login=P1&version=A", "/index.html"}) {
    SCOPED_TRACE(path);
    const auto answer = Http(server.port(), get(path));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer.header("cache-control"), "no-store");
    EXPECT_EQ(answer.header("content-security-policy"), Policy);
    EXPECT_EQ(answer.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(answer.header("referrer-policy"), "no-referrer");
    if (!page.isEmpty()) {
      EXPECT_EQ(answer.body, page);
    } else {
      EXPECT_TRUE(answer.body.contains("<!DOCTYPE html>"));
    }
  }
  // Every file of the page's folder is served as it is, with a type the browser will run (a
  // script under another type is refused under nosniff).
  const QStringList files = QDir(STATIC_DIR).entryList(QDir::Files);
  // Names come from the folder at run time, so a file added to it is checked without changing this
  // test.
  for (const QString &name : files) {
    SCOPED_TRACE(name.toStdString());
    QFile file(STATIC_DIR "/" + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto answer = Http(server.port(), get("/" + name.toUtf8()));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, file.readAll());
    EXPECT_EQ(answer.header("content-security-policy"), Policy);
    // Under nosniff a browser refuses a script sent with any other type, so this exact type
    // matters.
    if (name.endsWith(".js")) {
      EXPECT_EQ(answer.header("content-type"), "text/javascript; charset=utf-8");
    }
    if (name.endsWith(".css")) {
      EXPECT_EQ(answer.header("content-type"), "text/css; charset=utf-8");
    }
  }
  // HEAD: the same head, no body.
  const auto head = Http(server.port(), get("/", "HEAD"));
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.isEmpty());
  // The Content-Length of HEAD must equal the size of the body a GET of the same path returns.
  EXPECT_EQ(head.header("content-length").toInt(), Http(server.port(), get("/")).body.size());
}

// Every case expects its status and, error or not, the same security headers.
TEST(WebServer, RequestsItDoesNotServe) {
  Server server;
  ASSERT_TRUE(server.started());
  const struct {
    const char *name;
    QByteArray request;
    int status;
  } cases[] = {
      {"unknown path", get("/admin"), 404},
      {"up out of the page's folder", get("/../CMakeLists.txt"), 404},
      {"up, encoded", get("/%2e%2e/ventora.ini"), 404},
      {"the settings beside the program", get("/ventora.ini"), 404},
      {"a resource path", get("/:/static/index.html"), 404},
      {"a folder below", get("/static/index.html"), 404},
      {"POST", get("/", "POST"), 405},
      {"PUT to the socket", get("/ws", "PUT"), 405},
      {"HEAD of the socket", get("/ws", "HEAD"), 405},
      {"the socket without an upgrade", get("/ws"), 400},
      {"OPTIONS", get("/", "OPTIONS"), 405},
      {"a header over 8 KiB",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + QByteArray(9000, 'x') + "\r\n\r\n", 431},
      {"header lines without end", "GET / HTTP/1.1\r\n" + QByteArray(9000, 'x'), 431},
      {"no HTTP", "hello there\r\n\r\n", 400},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = Http(server.port(), c.request);
    // The "no HTTP" case expects 400, while a head without end expects 431 once it passes 8 KiB.
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header("content-security-policy"), Policy);
    EXPECT_EQ(answer.header("x-content-type-options"), "nosniff");
  }
  // A method the server does not take is answered with an Allow header naming only GET and HEAD.
  EXPECT_EQ(Http(server.port(), get("/", "DELETE")).header("allow"), "GET, HEAD");
}

// The head never gets its closing blank line; the server drops the connection without answering,
// and it still serves others.
TEST(WebServer, ClosesARequestThatNeverEnds) {
  Server server;
  ASSERT_TRUE(server.started());
  QTcpSocket socket;
  socket.connectToHost("127.0.0.1", server.port());
  ASSERT_TRUE(socket.waitForConnected(10'000));
  // No final CRLF here, so the head stays incomplete for as long as the socket is open.
  socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  socket.flush();
  // WaitFor polls until the server closes the socket or its own time limit runs out.
  EXPECT_TRUE(WaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
  // Nothing comes back, not even an error status, before the close.
  EXPECT_TRUE(socket.readAll().isEmpty());
  // Meanwhile others are served.
  EXPECT_EQ(Http(server.port(), get("/")).status, 200);
}

TEST(WebServer, WebSocketsOnlyFromThePageOrAllowedOrigins) {
  // Two origins besides the page's own; the second has no port, so it means port 80.
  Server server("AllowedOrigins = https://study.example.org, http://lab.example.org\n");
  ASSERT_TRUE(server.started());
  const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
  const struct {
    const char *origin; // nullptr: no Origin header
    int status;
  } cases[] = {
      {nullptr, 403}, {"http://evil.example", 403},       {"http://127.0.0.1:1", 403},
      {"null", 403},  {"https://study.example.org", 101}, {"http://lab.example.org", 101},
  };
  // The upgrade request is written by hand so that the Origin header can be left out, which a real
  // client would not do.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.origin ? c.origin : "no origin");
    QByteArray request = "GET /ws HTTP/1.1\r\nHost: " + host +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n";
    if (c.origin)
      request += "Origin: " + QByteArray(c.origin) + "\r\n";
    request += "\r\n";
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", server.port());
    ASSERT_TRUE(socket.waitForConnected(10'000));
    socket.write(request);
    QByteArray bytes;
    // Reading stops at the end of the answer's head, or when the server closes the socket after a
    // refusal.
    WaitFor([&] {
      bytes += socket.readAll();
      return bytes.contains("\r\n\r\n") || socket.state() != QAbstractSocket::ConnectedState;
    });
    // 101 means the socket was upgraded; 403 means the origin was refused.
    EXPECT_TRUE(bytes.startsWith("HTTP/1.1 " + QByteArray::number(c.status))) << bytes.data();
  }
  // The log names the client's address and quotes the refused origin.
  EXPECT_TRUE(server.log().contains("refused a WebSocket from 127.0.0.1: its origin "
                                    "\"http://evil.example\""));
  // The page's own origin, through a real client.
  Client own(server.origin());
  // server.origin() is the page's own origin, which needs no entry in AllowedOrigins.
  EXPECT_TRUE(own.open(server.url("/ws")));
  Client other("http://evil.example");
  // A real client with an origin that is not allowed cannot open the socket either.
  EXPECT_FALSE(other.open(server.url("/ws")));
}

TEST(WebServer, RelaysBetweenThePageAndItsVisit) {
  Server server;
  ASSERT_TRUE(server.started());
  Client page(server.origin());
  ASSERT_TRUE(page.open(server.url("/ws")));
  // A null token asks for a new visit; the returned token is what the page keeps in order to come
  // back.
  const QString token = page.hello(QJsonValue::Null, {{"login", "P7"}, {"version", "B"}});
  // 32 random bytes in unpadded base64url make 43 characters (32 × 4 / 3 rounded up).
  EXPECT_EQ(token.size(), 43);
  // The AbortOnBase64DecodingErrors flag makes any character outside the base64url alphabet fail
  // the decode, so a size of 32 also checks the token's alphabet.
  EXPECT_EQ(QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding |
                                                         QByteArray::AbortOnBase64DecodingErrors)
                .size(),
            32);
  const QJsonObject frame = page.next("frame");
  // The start message is built from the query: page "visit", blocks false, and the link's login
  // and version.
  EXPECT_EQ(frame.value("start").toObject(), (QJsonObject{{"t", "start"},
                                                          {"page", "visit"},
                                                          {"blocks", false},
                                                          {"login", "P7"},
                                                          {"version", "B"}}));
  // Events in the order the visit saw them: its start, then the server telling it a page is
  // attached.
  EXPECT_EQ(frame.value("seen").toArray(), (QJsonArray{"start", "attached"}));
  // The visit holds its standard streams and its socket, and nothing of the server's (its
  // listening socket, other pages' connections, other visits' sockets).
  EXPECT_EQ(QJsonDocument(frame.value("fds").toArray()).toJson(QJsonDocument::Compact),
            "[0,1,2,3]");
  // Later messages reach the visit as they were sent, and its answers come back unchanged.
  const QJsonObject key{{"t", "key"}, {"c", "c12"}, {"code", 65}};
  // A message that reaches the visit after the start is echoed back under "m", field for field.
  page.send(key);
  EXPECT_EQ(page.next("echo").value("m").toObject(), key);
  // Text that is not JSON is not a reason to close the page.
  page.sendText("no json at all");
  EXPECT_FALSE(page.closed());
  // A page that says what only the server says reaches its visit as a page's message.
  const QJsonObject forged{{"t", "attached"}};
  // "attached" sent by a page is not taken as the server's event; the visit gets it as an ordinary
  // message and echoes it.
  page.send(forged);
  EXPECT_EQ(page.next("echo").value("m").toObject(), forged);
  // Logs name the visit by the start of its token only; what the visit prints joins them.
  const QString log = server.log();
  // What the visit prints goes into the server's log; the server's standard output stays empty.
  EXPECT_TRUE(log.contains(QStringLiteral("stand-in visit %1 started").arg(pidOf(frame))));
  EXPECT_TRUE(server.process().readAllStandardOutput().isEmpty());
  // Six characters of the token identify the visit in the log, but the seventh must never appear,
  // and neither may the login.
  EXPECT_TRUE(log.contains("visit " + token.left(6) + " started")) << log.toStdString();
  EXPECT_FALSE(log.contains(token.left(7)));
  EXPECT_FALSE(log.contains("P7"));
}

// A first message other than a hello is refused and the socket closed. A page that says nothing is
// closed once 10 seconds pass.
TEST(WebServer, TheFirstMessageMustBeAHelloSentSoon) {
  Server server;
  ASSERT_TRUE(server.started());
  Client wrong(server.origin());
  ASSERT_TRUE(wrong.open(server.url("/ws")));
  wrong.send({{"t", "click"}, {"c", "c1"}});
  EXPECT_FALSE(wrong.next("refused").isEmpty());
  EXPECT_TRUE(wrong.waitClosed());

  Client silent(server.origin());
  ASSERT_TRUE(silent.open(server.url("/ws")));
  EXPECT_TRUE(silent.waitClosed());
  EXPECT_TRUE(server.log().contains("no hello within 10 seconds"));
}

// 4096 characters of text plus the JSON around them go over 4 KiB. The page is closed with the
// too-much-data code, and the visit never receives the message.
TEST(WebServer, OversizedAndFloodingMessages) {
  Server server;
  ASSERT_TRUE(server.started());
  Client big(server.origin());
  ASSERT_TRUE(big.open(server.url("/ws")));
  ASSERT_FALSE(big.hello().isEmpty());
  big.send({{"t", "paste"}, {"c", "c1"}, {"text", QString(4096, 'x')}});
  EXPECT_TRUE(big.waitClosed());
  EXPECT_EQ(big.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
  EXPECT_TRUE(big.next("echo").isEmpty());

  Client flood(server.origin());
  ASSERT_TRUE(flood.open(server.url("/ws")));
  ASSERT_FALSE(flood.hello().isEmpty());
  // Sending stops at 2000 messages or as soon as the server closes the socket.
  for (int i = 0; i < 2000 && !flood.closed(); ++i)
    flood.send({{"t", "key"}, {"c", "c1"}, {"code", i}});
  EXPECT_TRUE(flood.waitClosed());
  EXPECT_EQ(flood.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
  qsizetype echoes = 0;
  for (const QJsonObject &message : flood.received)
    echoes += message.value("t") == "echo";
  // Fewer than 150 echoes come back, so the server stopped passing messages along well before the
  // flood ended.
  EXPECT_LE(echoes, 150);
  const QString log = server.log();
  EXPECT_TRUE(log.contains("dropping messages from 127.0.0.1"));
  EXPECT_TRUE(log.contains("it kept flooding"));
  EXPECT_TRUE(log.contains("a message longer than 4 KiB")) << log.toStdString();
}

// A page that closes leaves its visit running, so a later page can take it up with the token; a
// token the server does not know starts a new visit.
TEST(WebServer, ReconnectsByTokenAndReplacesTheOlderPage) {
  Server server;
  ASSERT_TRUE(server.started());
  QString token;
  qint64 pid = 0;
  {
    Client first(server.origin());
    ASSERT_TRUE(first.open(server.url("/ws")));
    token = first.hello();
    pid = pidOf(first.next("frame"));
    // Closing from the client side leaves the visit detached, not ended.
    first.socket().close();
    ASSERT_TRUE(first.waitClosed());
  }
  // Waiting for "detached" in the log makes sure the server has seen the close before the second
  // page says hello.
  ASSERT_TRUE(WaitFor([&] { return server.log().contains("detached"); }));
  Client second(server.origin());
  ASSERT_TRUE(second.open(server.url("/ws")));
  // A query with the token is not a new link: the running visit is taken up.
  EXPECT_EQ(second.hello(token, {{"login", "someone else"}}), token);
  const QJsonObject frame = second.next("frame");
  EXPECT_EQ(pidOf(frame), pid);
  // The visit sees both attachments and the detach between them.
  EXPECT_EQ(frame.value("seen").toArray(),
            (QJsonArray{"start", "attached", "detached", "attached"}));

  Client third(server.origin());
  ASSERT_TRUE(third.open(server.url("/ws")));
  // A third page with the same token takes the visit over; the second is told "replaced" and
  // closed.
  EXPECT_EQ(third.hello(token), token);
  EXPECT_FALSE(second.next("replaced").isEmpty());
  EXPECT_TRUE(second.waitClosed());
  EXPECT_EQ(pidOf(third.next("frame")), pid);
  third.send({{"t", "key"}, {"code", 1}});
  EXPECT_FALSE(third.next("echo").isEmpty());

  // A token the server never gave, or one a letter off, starts a visit of its own.
  QString near = token;
  // Changing the first character to 'B' if it is 'A', and to 'A' otherwise, always leaves a token
  // one letter off.
  near[0] = near[0] == 'A' ? 'B' : 'A';
  for (const QString &unknown : {QStringLiteral("not-a-token"), near}) {
    Client stranger(server.origin());
    ASSERT_TRUE(stranger.open(server.url("/ws")));
    const QString own = stranger.hello(unknown);
    EXPECT_EQ(own.size(), 43);
    EXPECT_NE(own, token);
    EXPECT_NE(pidOf(stranger.next("frame")), pid);
  }
  // Neither stranger disturbed the page that holds the real token.
  EXPECT_FALSE(third.closed());
}

// A browser that keeps its socket open but stops reading: the server lets the page go instead of
// holding everything its visit sends.
TEST(WebServer, APageThatStopsReadingIsLetGo) {
  // The harness Client would keep reading, so a raw socket is used to stop reading on purpose.
  Server server;
  ASSERT_TRUE(server.started());
  QTcpSocket raw;
  raw.connectToHost(QHostAddress::LocalHost, server.port());
  ASSERT_TRUE(raw.waitForConnected(5000));
  const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
  raw.write("GET /ws HTTP/1.1\r\nHost: " + host +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
            "Origin: http://" +
            host + "\r\n\r\n");
  // Masked text frames with a zero mask, so the payload goes as it is.
  auto frame = [](const QByteArray &text) {
    QByteArray f;
    // 0x81 is a final text frame. The length fits in 7 bits next to the mask bit only while the
    // text is under 126 bytes, which holds for both messages here. The four zero mask bytes leave
    // the payload unchanged.
    f.append(char(0x81)).append(char(0x80 | text.size())).append(4, '\0').append(text);
    return f;
  };
  QByteArray answer;
  ASSERT_TRUE(WaitFor([&] {
    answer += raw.readAll();
    return answer.contains("\r\n\r\n");
  }));
  ASSERT_TRUE(answer.startsWith("HTTP/1.1 101")) << answer.toStdString();
  // With a read buffer of 1 byte the socket hardly takes anything off the wire, so what the server
  // sends piles up on its side.
  raw.setReadBufferSize(1); // from here on it reads next to nothing off the wire
  raw.write(frame(R"({"t":"hello","token":null,"page":"visit","query":{}})"));
  ASSERT_TRUE(WaitFor([&] { return server.log().contains("attached"); }));
  raw.write(frame(R"({"t":"spew"})"));
  ASSERT_TRUE(raw.waitForBytesWritten(5000));
  // The log must say the page has not read, then that it is detached, while the raw socket is
  // still open on the client side.
  EXPECT_TRUE(WaitFor([&] { return server.log().contains("its page has not read"); }))
      << server.log().toStdString();
  EXPECT_TRUE(WaitFor([&] { return server.log().contains("detached"); }));
}

// The crash is reported to its page and ends that visit only: the other visit's process is alive
// and still echoes.
TEST(WebServer, AVisitThatCrashesIsGoneAndTouchesNoOther) {
  Server server;
  ASSERT_TRUE(server.started());
  Client crashing(server.origin()), other(server.origin());
  ASSERT_TRUE(crashing.open(server.url("/ws")));
  ASSERT_TRUE(other.open(server.url("/ws")));
  const QString token = crashing.hello();
  ASSERT_FALSE(other.hello().isEmpty());
  const qint64 otherPid = pidOf(other.next("frame"));
  crashing.send({{"t", "crash"}});
  EXPECT_FALSE(crashing.next("gone").isEmpty());
  EXPECT_TRUE(crashing.waitClosed());
  // Signal 6 in the log is the crashed visit's ending.
  EXPECT_TRUE(server.log().contains("visit " + token.left(6) + " ended (signal 6)"));
  other.send({{"t", "key"}, {"code", 2}});
  EXPECT_FALSE(other.next("echo").isEmpty());
  EXPECT_TRUE(ProcessAlive(otherPid));
  // Its token is forgotten: coming back starts anew.
  Client again(server.origin());
  ASSERT_TRUE(again.open(server.url("/ws")));
  // A new token comes back, so the crashed visit's token no longer leads anywhere.
  EXPECT_NE(again.hello(token), token);

  // A visit that lets its socket go and lingers is ended as well.
  Client lingering(server.origin());
  ASSERT_TRUE(lingering.open(server.url("/ws")));
  const QString lingeringToken = lingering.hello();
  const qint64 lingeringPid = pidOf(lingering.next("frame"));
  lingering.send({{"t", "letgo"}});
  EXPECT_FALSE(lingering.next("gone").isEmpty());
  EXPECT_FALSE(ProcessAlive(lingeringPid));
  EXPECT_TRUE(
      server.log().contains("ending visit " + lingeringToken.left(6) + ": its socket closed"));

  // A visit that ends itself says so; no "gone" follows its "end".
  again.send({{"t", "end"}});
  EXPECT_FALSE(again.next("end").isEmpty());
  EXPECT_TRUE(again.waitClosed());
  // After a visit's own "end" the page must not also receive "gone".
  for (const QJsonObject &message : again.received)
    EXPECT_NE(message.value("t"), "gone");
}

// VisitTimeout is 1 here. The hanging case ignores SIGTERM, so ending it needs the kill that
// follows 10 seconds later, well within the 30-second wait.
TEST(WebServer, AVisitWithoutAPageEndsAfterVisitTimeout) {
  Server server("VisitTimeout = 1\n");
  ASSERT_TRUE(server.started());
  const struct {
    const char *name;
    bool hangs; // ignores SIGTERM: killed 10 seconds later
  } cases[] = {{"ends on SIGTERM", false}, {"hangs", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QString token;
    qint64 pid = 0;
    {
      Client page(server.origin());
      ASSERT_TRUE(page.open(server.url("/ws")));
      token = page.hello();
      pid = pidOf(page.next("frame"));
      if (c.hangs) {
        page.send({{"t", "hang"}});
        ASSERT_FALSE(page.next("hanging").isEmpty());
      }
    }
    // The Client is already out of scope here, so the visit has had no page since then.
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }, 30'000));
    EXPECT_TRUE(
        server.log().contains("ending visit " + token.left(6) + ": no page for VisitTimeout"));
    Client back(server.origin());
    ASSERT_TRUE(back.open(server.url("/ws")));
    EXPECT_NE(back.hello(token), token);
  }
}

// MaxVisits = 2: a third new visit is refused with the message a participant sees, while coming
// back by token still works when the study is full.
TEST(WebServer, NoMoreThanMaxVisitsAtOnce) {
  Server server("MaxVisits = 2\n");
  ASSERT_TRUE(server.started());
  Client one(server.origin()), two(server.origin()), three(server.origin());
  for (Client *client : {&one, &two, &three})
    ASSERT_TRUE(client->open(server.url("/ws")));
  const QString token = one.hello();
  ASSERT_FALSE(token.isEmpty());
  ASSERT_FALSE(two.hello().isEmpty());
  EXPECT_TRUE(three.hello().isEmpty());
  EXPECT_EQ(three.next("refused").value("text").toString(),
            "The study is full at the moment; please try again in a few minutes.");
  EXPECT_TRUE(three.waitClosed());
  EXPECT_TRUE(server.log().contains("MaxVisits (2) visits are running"));
  // A running visit is still reached when full.
  Client reload(server.origin());
  ASSERT_TRUE(reload.open(server.url("/ws")));
  EXPECT_EQ(reload.hello(token), token);
  // Once one ends there is room again.
  two.send({{"t", "end"}});
  ASSERT_TRUE(two.waitClosed());
  Client four(server.origin());
  ASSERT_TRUE(four.open(server.url("/ws")));
  // Waiting for the ended visit in the log makes sure the count has dropped before the fourth page
  // says hello.
  EXPECT_TRUE(WaitFor([&] { return server.log().contains("ended (exit status 0)"); }));
  EXPECT_FALSE(four.hello().isEmpty());
}

// Each visit is ended before the next starts, so only the count of new visits from one address can
// stop them. The limit is 20, and the loop of at most 25 stops at the first refusal.
TEST(WebServer, OneAddressCannotStartVisitsWithoutEnd) {
  Server server;
  ASSERT_TRUE(server.started());
  int started = 0;
  QString refusal;
  for (int i = 0; i < 25 && refusal.isEmpty(); ++i) {
    Client client(server.origin());
    ASSERT_TRUE(client.open(server.url("/ws")));
    if (!client.hello().isEmpty()) {
      ++started;
      client.send({{"t", "end"}});
      client.waitClosed();
    } else {
      refusal = client.next("refused").value("text").toString();
    }
  }
  EXPECT_EQ(started, 20);
  EXPECT_TRUE(refusal.contains("Too many visits were started from your address"));
  EXPECT_TRUE(server.log().contains("refused a visit from 127.0.0.1: more than 20 new visits"));
  // Behind a proxy on this computer each client is counted by the address the proxy names.
  Client forwarded(server.origin());
  ASSERT_TRUE(forwarded.open(server.url("/ws"), nullptr, "203.0.113.9, 10.0.0.7"));
  EXPECT_FALSE(forwarded.hello().isEmpty());
  EXPECT_TRUE(server.log().contains("from 10.0.0.7")) << server.log().toStdString();
}

TEST(WebServer, LinkRulesReachThePageAndTheVisit) {
  // The study's own parameter carries the login, only links are taken, and A is the one version a
  // link may name.
  Server server("LoginParameter = PROLIFIC_PID\nOnlyLinks = yes\nLinkVersions = A\n");
  ASSERT_TRUE(server.started());
  Client linked(server.origin());
  ASSERT_TRUE(linked.open(server.url("/ws")));
  ASSERT_FALSE(linked.hello(QJsonValue::Null, {{"PROLIFIC_PID", "5f3a9"}}).isEmpty());
  const QJsonObject start = linked.next("frame").value("start").toObject();
  EXPECT_EQ(start.value("login"), "5f3a9");
  // No version was in the query, so the only listed version, A, is used.
  EXPECT_EQ(start.value("version"), "A");

  const struct {
    const char *name;
    QJsonObject query;
  } refused[] = {
      {"no login", {{"login", "5f3a9"}}},
      {"another version", {{"PROLIFIC_PID", "5f3a9"}, {"version", "B"}}},
      {"a login too long", {{"PROLIFIC_PID", QString(51, 'x')}}},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.name);
    Client client(server.origin());
    ASSERT_TRUE(client.open(server.url("/ws")));
    // All three hellos are refused: the plain "login" parameter, a version not listed, and a login
    // of 51 characters.
    EXPECT_TRUE(client.hello(QJsonValue::Null, c.query).isEmpty());
    const QString text = client.next("refused").value("text").toString();
    EXPECT_TRUE(text.contains("the link you were given")) << text.toStdString();
    EXPECT_TRUE(client.waitClosed());
  }
  // The over-long login is refused without appearing in the log.
  EXPECT_FALSE(server.log().contains(QString(51, 'x')));
}

// A visit that ignores SIGTERM must not keep the server from exiting with status 0.
TEST(WebServer, SigtermEndsEveryVisitAndThenTheServer) {
  Server server;
  ASSERT_TRUE(server.started());
  Client calm(server.origin()), hanging(server.origin());
  ASSERT_TRUE(calm.open(server.url("/ws")));
  ASSERT_TRUE(hanging.open(server.url("/ws")));
  const QString calmToken = calm.hello(), hangingToken = hanging.hello();
  ASSERT_FALSE(calmToken.isEmpty());
  ASSERT_FALSE(hangingToken.isEmpty());
  const qint64 calmPid = pidOf(calm.next("frame"));
  const qint64 hangingPid = pidOf(hanging.next("frame"));
  hanging.send({{"t", "hang"}});
  ASSERT_FALSE(hanging.next("hanging").isEmpty());
  ::kill(pid_t(server.process().processId()), SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(calmPid); }));
  EXPECT_TRUE(calm.waitClosed());
  // The page is closed with the going-away code.
  EXPECT_EQ(calm.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
  // New connections are no longer taken while the last visit is being ended.
  QTcpSocket late;
  late.connectToHost("127.0.0.1", server.port());
  // The connection attempt fails within 5 seconds while the hanging visit is still being waited
  // on.
  EXPECT_FALSE(late.waitForConnected(5'000));
  ASSERT_TRUE(WaitFor([&] { return server.process().state() == QProcess::NotRunning; }, 30'000));
  EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(server.process().exitCode(), 0);
  // The hanging visit is gone as well by the time the server has exited.
  EXPECT_FALSE(ProcessAlive(hangingPid));
  EXPECT_TRUE(hanging.waitClosed());
  // SIGTERM first, so that a visit ends as a computer shutting down ends the desktop program;
  // SIGKILL only for the one that did not.
  const QString log = server.log();
  EXPECT_TRUE(log.contains("visit " + calmToken.left(6) + " ended (signal 15)"))
      << log.toStdString();
  EXPECT_TRUE(log.contains("visit " + hangingToken.left(6) + " ended (signal 9)"));
}

TEST(WebServer, ServesOverTls) {
  QTemporaryDir keys;
  const QString certificate = keys.path() + "/cert.pem", key = keys.path() + "/key.pem";
  QProcess openssl;
  openssl.setStandardOutputFile(QProcess::nullDevice());
  openssl.setStandardErrorFile(QProcess::nullDevice());
  openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                            key, "-out", certificate});
  ASSERT_TRUE(openssl.waitForFinished(60'000));
  ASSERT_EQ(openssl.exitCode(), 0);
  Server server("TlsCertificate = " + certificate + "\nTlsKey = " + key + "\n");
  ASSERT_TRUE(server.started());
  EXPECT_TRUE(server.tls);
  QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
  // The new certificate is added as the only authority to trust, so the connection checks out
  // without turning verification off.
  trust.setCaCertificates(QSslCertificate::fromPath(certificate));
  // The Origin is given with https, matching the scheme the server now speaks.
  Client page("https://127.0.0.1:" + QString::number(server.port()));
  ASSERT_TRUE(page.open(server.url("/ws"), &trust));
  EXPECT_EQ(page.hello().size(), 43);
  EXPECT_FALSE(page.next("frame").isEmpty());
  // Plain HTTP on the TLS port gets no page.
  EXPECT_NE(Http(server.port(), get("/")).status, 200);

  // A certificate or key that cannot be read stops the start, naming the file.
  for (const QString &settings :
       {"TlsCertificate = " + keys.path() + "/missing.pem\nTlsKey = " + key + "\n",
        "TlsCertificate = " + certificate + "\nTlsKey = " + certificate + "\n",
        "TlsCertificate = " + certificate + "\n"}) {
    // The three bad starts are: a certificate file that does not exist, the certificate given as
    // the key, and a certificate with no key.
    SCOPED_TRACE(settings.toStdString());
    QTemporaryDir folder;
    QFile ini(folder.path() + "/ventora.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(settings.toUtf8());
    ini.close();
    ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VENTORA_WEB_VISIT", STUB_VISIT_PATH);
    process.setProcessEnvironment(environment);
    // The settings are read beside the executable itself (a symbolic link would not do).
    ASSERT_TRUE(QFile::copy(VENTORA_WEB_PATH, folder.path() + "/ventora-web"));
    // Port 0 lets the system choose any free port, so the only reason for the start to fail is the
    // TLS settings.
    process.start(folder.path() + "/ventora-web", {"--listen", "127.0.0.1:0"});
    ASSERT_TRUE(process.waitForFinished(20'000));
    // A failed start exits with 2, as a bad command line does, and writes nothing to standard
    // output.
    EXPECT_EQ(process.exitCode(), 2);
    const QString error = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(error.contains("TlsKey") || error.contains("TlsCertificate"))
        << error.toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
  }
}

// --help prints usage on standard output and exits 0. Each error exits 2 and prints its message
// followed by the usage on standard error. Port 70000 is over the largest port, 65535, and a host
// name is not an IP address.
TEST(WebServer, CommandLine) {
  const struct {
    QStringList arguments;
    int exitCode;
    const char *says;
  } cases[] = {
      {{"--help"}, 0, "Usage: ventora-web [--listen ADDRESS:PORT]"},
      {{"--port", "80"}, 2, "\"--port\" is not an option."},
      {{"--listen"}, 2, "--listen needs ADDRESS:PORT."},
      {{"--listen", "127.0.0.1"}, 2, "--listen takes an IP address and a port"},
      {{"--listen", "127.0.0.1:70000"}, 2, "--listen takes an IP address and a port"},
      {{"--listen", "example.org:80"}, 2, "--listen takes an IP address and a port"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcess process;
    process.start(VENTORA_WEB_PATH, c.arguments);
    ASSERT_TRUE(process.waitForFinished(20'000));
    EXPECT_EQ(process.exitCode(), c.exitCode);
    const QByteArray said =
        c.exitCode == 0 ? process.readAllStandardOutput() : process.readAllStandardError();
    EXPECT_TRUE(said.contains(c.says)) << said.data();
    if (c.exitCode != 0) {
      EXPECT_TRUE(said.contains("Usage:"));
    }
  }
}

} // namespace
