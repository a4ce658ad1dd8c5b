// The little of HTTP/1.1 that ventora-web speaks: the head of a request, the answers to it and
// whether a WebSocket upgrade comes from a page allowed to open one.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

namespace web {

// A request head longer than this is refused (431) before it is read to its end.
inline constexpr qsizetype MaxRequestHead = 8 * 1024;

struct RequestHead {
  QByteArray method;
  QByteArray path;  // the target without its query string
  QByteArray query; // without the '?'
  QByteArray version;
  QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased, values trimmed

  // The first header of that (lower-case) name; empty when there is none.
  QByteArray header(const QByteArray &name) const;
};

// What can be said of the bytes a client has sent so far.
struct HeadParse {
  enum State { Incomplete, Complete, TooLarge, Malformed } state = Incomplete;
  RequestHead head;
  qsizetype length = 0; // bytes of the head including its blank line, when Complete
};
HeadParse ParseRequestHead(const QByteArray &bytes);

// A whole answer: status line, the security headers every answer carries, the content headers
// and (unless `headOnly`) the body. The connection closes after every answer.
QByteArray Response(int status, const QByteArray &contentType, const QByteArray &body,
                    bool headOnly = false, bool noStore = false);

// The Content-Type of a static file, from its name.
QByteArray ContentType(const QString &fileName);

// Whether a WebSocket upgrade whose Origin header is `origin` may go on: the origin names the
// same host and port as the request's Host header (`host`), or is one of `allowed` (origins as
// "https://study.example.org", compared without case). The scheme is not compared: behind a
// proxy that speaks TLS the page is https and the request reaching us plain. A port left out
// on either side is the default port of the origin's scheme.
bool OriginAllowed(const QByteArray &origin, const QByteArray &host,
                   const QList<QByteArray> &allowed);

// What the limit of new visits counts as one client: an IPv4 address, or the /64 network of an
// IPv6 address (the block one subscriber is given, every address of which is theirs).
QHostAddress ClientKey(const QHostAddress &address);

// Text a client sent, fit for one line of the log: control characters replaced, cut short.
QString LogText(const QByteArray &text);

// A comma-separated setting as its non-empty, trimmed entries.
QList<QByteArray> SplitList(const std::string &setting);

} // namespace web
