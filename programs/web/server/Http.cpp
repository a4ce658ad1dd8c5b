// The little of HTTP/1.1 that ventora-web speaks.
#include "programs/web/server/Http.h"

#include <QMap>

namespace web {

namespace {

// Every answer carries these, so that the page runs only its own script and talks only to its
// own server, cannot be framed by another site, and gives away nothing of where it came from.
constexpr char SecurityHeaders[] =
    "Content-Security-Policy: default-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "frame-ancestors 'self'; base-uri 'none'; form-action 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n";

// Maps a status code to the reason phrase of the status line; a code not in the table gets the
// word "Error".
QByteArray reason(int status) {
  static const QMap<int, QByteArray> reasons = {{200, "OK"},
                                                {400, "Bad Request"},
                                                {403, "Forbidden"},
                                                {404, "Not Found"},
                                                {405, "Method Not Allowed"},
                                                {431, "Request Header Fields Too Large"},
                                                {500, "Internal Server Error"},
                                                {503, "Service Unavailable"}};
  return reasons.value(status, "Error");
}

// Host and port of an authority ("example.org", "example.org:8080", "[::1]:8080"), the host
// lower-cased; nothing when it does not read as one.
std::optional<QPair<QByteArray, int>> authority(QByteArray text, int defaultPort) {
  // Trimmed and lower-cased first, so the origin and the Host header compare equal regardless of
  // case or surrounding spaces.
  text = text.trimmed().toLower();
  if (text.isEmpty())
    return std::nullopt;
  QByteArray host;
  QByteArray port;
  // A bracketed IPv6 host keeps its brackets: "[::1]:8080" finds ']' at 4, so host is "[::1]", the
  // rest ":8080" and the port "8080"; anything after ']' that does not start with ':' is refused.
  if (text.startsWith('[')) {
    const auto close = text.indexOf(']');
    if (close < 0)
      return std::nullopt;
    host = text.left(close + 1);
    const QByteArray rest = text.mid(close + 1);
    if (!rest.isEmpty()) {
      if (!rest.startsWith(':'))
        return std::nullopt;
      port = rest.mid(1);
    }
  } else {
    // Otherwise the last colon splits host from port: "example.org:8080" gives "example.org" and
    // "8080". A trailing colon leaves the port empty, so "example.org:" takes the default port.
    const auto colon = text.lastIndexOf(':');
    host = colon < 0 ? text : text.left(colon);
    if (colon >= 0)
      port = text.mid(colon + 1);
  }
  // A '/' or '@' means a path or user part came along, so the text is not a bare host.
  if (host.isEmpty() || host.contains('/') || host.contains('@'))
    return std::nullopt;
  int number = defaultPort;
  if (!port.isEmpty()) {
    bool ok = false;
    // toInt fails on anything but digits; the port must also lie in 1..65535, so "0" or "70000"
    // gives nothing.
    number = port.toInt(&ok);
    if (!ok || number <= 0 || number > 65535)
      return std::nullopt;
  }
  return QPair<QByteArray, int>{host, number};
}

} // namespace

// A linear scan that returns the first match; stored names are lower-case, so `name` must be too
// or nothing matches.
QByteArray RequestHead::header(const QByteArray &name) const {
  for (const auto &[key, value] : headers)
    if (key == name)
      return value;
  return {};
}

HeadParse ParseRequestHead(const QByteArray &bytes) {
  HeadParse parse;
  // Too large when the head cannot fit in MaxRequestHead: either no blank line yet and already
  // more than 8192 bytes, or a blank line that ends past 8192. For example, 9000 bytes without
  // "\r\n\r\n" is TooLarge, 100 such bytes Incomplete.
  const auto end = bytes.indexOf("\r\n\r\n");
  if (end < 0 || end + 4 > MaxRequestHead) {
    parse.state = (end < 0 ? bytes.size() : end + 4) > MaxRequestHead ? HeadParse::TooLarge
                                                                      : HeadParse::Incomplete;
    return parse;
  }
  // The length counts the blank line, so bytes past it are whatever followed the head.
  parse.length = end + 4;
  const QList<QByteArray> lines = bytes.left(end).split('\n');
  // Set before the checks so each early return below reports Malformed.
  parse.state = HeadParse::Malformed;
  // The request line must split on single spaces into exactly three parts; a doubled space yields
  // an empty part and fails the count.
  const QList<QByteArray> request = lines.first().trimmed().split(' ');
  if (request.size() != 3 || request[0].isEmpty() || !request[1].startsWith('/') ||
      !request[2].startsWith("HTTP/1."))
    return parse;
  parse.head.method = request[0];
  // "/a?b=1" splits into path "/a" and query "b=1"; without '?' the query stays empty.
  const auto question = request[1].indexOf('?');
  parse.head.path = question < 0 ? request[1] : request[1].left(question);
  parse.head.query = question < 0 ? QByteArray() : request[1].mid(question + 1);
  parse.head.version = request[2];
  for (qsizetype i = 1; i < lines.size(); ++i) {
    // Splitting on '\n' leaves the '\r' of each "\r\n" on the line, so it is cut here.
    const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
    const auto colon = line.indexOf(':');
    // A folded line or one without a name is the start of request smuggling, not a header.
    if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t'))
      return parse;
    // Names are lower-cased and trimmed here so header() can compare them exactly.
    parse.head.headers.append(
        {line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
  }
  parse.state = HeadParse::Complete;
  return parse;
}

// Content-Length is always the body's size, even for a HEAD answer where the body itself is left
// out.
QByteArray Response(int status, const QByteArray &contentType, const QByteArray &body,
                    bool headOnly, bool noStore) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) + "\r\n";
  out += SecurityHeaders;
  if (noStore)
    out += "Cache-Control: no-store\r\n";
  // A 405 answer names the methods that are served.
  if (status == 405)
    out += "Allow: GET, HEAD\r\n";
  out += "Content-Type: " + contentType + "\r\n";
  out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (!headOnly)
    out += body;
  return out;
}

QByteArray ContentType(const QString &fileName) {
  static const QMap<QString, QByteArray> types = {{"html", "text/html; charset=utf-8"},
                                                  {"js", "text/javascript; charset=utf-8"},
                                                  {"mjs", "text/javascript; charset=utf-8"},
                                                  {"css", "text/css; charset=utf-8"},
                                                  {"json", "application/json"},
                                                  {"txt", "text/plain; charset=utf-8"},
                                                  {"svg", "image/svg+xml"},
                                                  {"png", "image/png"},
                                                  {"jpg", "image/jpeg"},
                                                  {"jpeg", "image/jpeg"},
                                                  {"gif", "image/gif"},
                                                  {"ico", "image/x-icon"},
                                                  {"webp", "image/webp"},
                                                  {"woff", "font/woff"},
                                                  {"woff2", "font/woff2"},
                                                  {"ttf", "font/ttf"},
                                                  {"wasm", "application/wasm"}};
  // The extension after the last dot, without case: "Index.HTML" is text/html; no dot or an
  // unknown extension is application/octet-stream.
  const auto dot = fileName.lastIndexOf('.');
  if (dot < 0)
    return "application/octet-stream";
  return types.value(fileName.mid(dot + 1).toLower(), "application/octet-stream");
}

bool OriginAllowed(const QByteArray &origin, const QByteArray &host,
                   const QList<QByteArray> &allowed) {
  // An empty origin or the literal "null" that browsers send for opaque origins is never allowed.
  const QByteArray given = origin.trimmed().toLower();
  if (given.isEmpty() || given == "null")
    return false;
  for (const QByteArray &entry : allowed) {
    QByteArray wanted = entry.toLower();
    while (wanted.endsWith('/'))
      wanted.chop(1);
    if (given == wanted)
      return true;
  }
  const auto separator = given.indexOf("://");
  if (separator < 0)
    return false;
  const QByteArray scheme = given.left(separator);
  int defaultPort = 0;
  if (scheme == "http" || scheme == "ws")
    defaultPort = 80;
  else if (scheme == "https" || scheme == "wss")
    defaultPort = 443;
  else
    return false;
  const auto fromOrigin = authority(given.mid(separator + 3), defaultPort);
  const auto fromHost = authority(host, defaultPort);
  return fromOrigin && fromHost && *fromOrigin == *fromHost;
}

QHostAddress ClientKey(const QHostAddress &address) {
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  if (mapped)
    return QHostAddress(v4);
  if (address.protocol() != QAbstractSocket::IPv6Protocol)
    return address;
  Q_IPV6ADDR bytes = address.toIPv6Address();
  // Zeroing bytes 8 to 15 keeps only the first 64 bits, the network prefix.
  for (int i = 8; i < 16; ++i)
    bytes[i] = 0;
  return QHostAddress(bytes);
}

QString LogText(const QByteArray &text) {
  // At most 200 bytes; bytes below 0x20 and DEL become '?', so a newline in client text cannot
  // start a new log line, and "..." marks a cut.
  QByteArray line = text.left(200);
  for (char &c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = '?';
  return QString::fromUtf8(line) + (text.size() > 200 ? QStringLiteral("...") : QString());
}

QList<QByteArray> SplitList(const std::string &setting) {
  QList<QByteArray> entries;
  // "a, ,b" gives "a" and "b"; an empty setting gives an empty list.
  for (const QByteArray &part : QByteArray::fromStdString(setting).split(',')) {
    const QByteArray entry = part.trimmed();
    if (!entry.isEmpty())
      entries.append(entry);
  }
  return entries;
}

} // namespace web
