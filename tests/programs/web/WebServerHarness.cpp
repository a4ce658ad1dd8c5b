// A ventora-web of its own for each test and clients to talk to it.
#include "tests/programs/web/WebServerHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace webtest {

bool WaitFor(const std::function<bool()> &done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms)
      return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

Server::Server(const QString &settings, const QStringList &arguments)
    : dir_(QCoreApplication::applicationDirPath() + "/web-test-XXXXXX") {
  // The server reads the settings beside its own executable, so each test gets its own copy
  // of the program (a hard link where the file system allows).
  const QString program = dir_.path() + "/ventora-web";
  // link fails, for example, across file systems; the copy then needs its owner-execute bit set by
  // hand.
  if (::link(VENTORA_WEB_PATH, program.toLocal8Bit().constData()) != 0) {
    EXPECT_TRUE(QFile::copy(VENTORA_WEB_PATH, program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QFile ini(dir_.path() + "/ventora.ini");
  EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(settings.toUtf8());
  ini.close();
  ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("VENTORA_WEB_VISIT", STUB_VISIT_PATH);
  process_.setProcessEnvironment(environment);
  process_.start(program, QStringList{"--listen", "127.0.0.1:0"} + arguments);
  QByteArray line;
  // This reads until a newline arrives or 20 s pass with no output, and the line may also hold
  // later output.
  while (!line.contains('\n') && process_.waitForReadyRead(20'000))
    line += process_.readAllStandardOutput();
  const QByteArray prefix = "listening on http";
  if (line.startsWith(prefix)) {
    tls = line.startsWith("listening on https://");
    port_ = quint16(line.trimmed().mid(line.lastIndexOf(':') + 1).toUInt());
  }
  EXPECT_NE(port_, 0) << "the server did not start; it wrote: " << line.toStdString()
                      << log().toStdString();
}

Server::~Server() {
  if (process_.state() != QProcess::NotRunning) {
    // SIGTERM comes first, and kill only follows after 30 s; the last wait reaps the process
    // either way.
    process_.terminate();
    if (!process_.waitForFinished(30'000))
      process_.kill();
    process_.waitForFinished();
  }
}

QString Server::url(const QString &path) const {
  return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls ? "wss" : "ws").arg(port_).arg(path);
}

QString Server::log() {
  // Each read drains the pipe, so log_ keeps everything read so far.
  log_ += QString::fromUtf8(process_.readAllStandardError());
  return log_;
}

QByteArray HttpAnswer::header(const QByteArray &name) const {
  for (const auto &[key, value] : headers)
    if (key == name)
      return value;
  return {};
}

HttpAnswer Http(quint16 port, const QByteArray &request) {
  QTcpSocket socket;
  socket.connectToHost("127.0.0.1", port);
  EXPECT_TRUE(socket.waitForConnected(10'000));
  socket.write(request);
  socket.waitForBytesWritten(10'000);
  QByteArray bytes;
  QElapsedTimer clock;
  clock.start();
  // The loop reads until the server closes the connection or 20 s pass, so Http only suits answers
  // after which the server hangs up.
  while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 20'000) {
    socket.waitForReadyRead(1'000);
    bytes += socket.readAll();
  }
  bytes += socket.readAll();
  HttpAnswer answer;
  // Headers end at the first blank line; without one, the default answer comes back.
  const auto end = bytes.indexOf("\r\n\r\n");
  if (end < 0)
    return answer;
  const QList<QByteArray> lines = bytes.left(end).split('\n');
  // The status is the second word of the status line, as in "HTTP/1.1 404 Not Found" giving 404;
  // trimmed drops the '\r' left by splitting on '\n'.
  answer.status = lines.first().split(' ').value(1).toInt();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].indexOf(':');
    answer.headers.append(
        {lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
  }
  answer.body = bytes.mid(end + 4);
  return answer;
}

Client::Client(const QString &origin) : socket_(origin) {
  QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString &text) {
    received.append(QJsonDocument::fromJson(text.toUtf8()).object());
  });
  QObject::connect(&socket_, &QWebSocket::disconnected, [this] { closed_ = true; });
}

bool Client::open(const QString &url, const QSslConfiguration *tls,
                  const QByteArray &forwardedFor) {
  if (tls)
    socket_.setSslConfiguration(*tls);
  QNetworkRequest request{QUrl(url)};
  if (!forwardedFor.isEmpty())
    request.setRawHeader("X-Forwarded-For", forwardedFor);
  socket_.open(request);
  WaitFor([this] { return socket_.state() == QAbstractSocket::ConnectedState || closed_; });
  return socket_.state() == QAbstractSocket::ConnectedState;
}

void Client::send(const QJsonObject &message) {
  socket_.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

QJsonObject Client::next(const QString &t) {
  QJsonObject found;
  WaitFor([&] {
    while (read_ < received.size()) {
      const QJsonObject message = received[read_++];
      if (message.value("t").toString() == t) {
        found = message;
        return true;
      }
    }
    // A closed socket ends the wait at once instead of at the timeout.
    return closed_;
  });
  // Messages that came with the close are still looked at.
  while (found.isEmpty() && read_ < received.size())
    if (received[read_++].value("t").toString() == t)
      found = received[read_ - 1];
  return found;
}

QString Client::hello(const QJsonValue &token, const QJsonObject &query, const QString &page) {
  send({{"t", "hello"}, {"token", token}, {"page", page}, {"blocks", false}, {"query", query}});
  WaitFor([this] {
    for (qsizetype i = read_; i < received.size(); ++i) {
      const QString t = received[i].value("t").toString();
      if (t == "welcome" || t == "refused")
        return true;
    }
    return closed_;
  });
  for (; read_ < received.size(); ++read_) {
    const QJsonObject message = received[read_];
    if (message.value("t") == "welcome") {
      // The loop's own increment is skipped by the return, so this step moves past the welcome.
      ++read_;
      return message.value("token").toString();
    }
    if (message.value("t") == "refused")
      return {};
  }
  return {};
}

bool Client::waitClosed() {
  return WaitFor([this] { return closed_; });
}

bool ProcessAlive(qint64 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text))
    return false;
  const auto close = text.rfind(')');
  // A stat line looks like "pid (name) S ..."; the state is two characters after the last ')',
  // since the name may hold parentheses, and a zombie counts as dead.
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

} // namespace webtest
