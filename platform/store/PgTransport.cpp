// The TLS rule of the server backend: a connection that leaves this machine is encrypted and
// checks the server's certificate, unless the settings allow plain text.
#include "platform/store/PgTransport.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace store::backend::postgresql {

namespace {

// PQconninfoFree releases the whole option array returned by PQconninfoParse or PQconndefaults, so
// each array has exactly one owner.
struct OptionsDeleter {
  void operator()(PQconninfoOption *o) const { PQconninfoFree(o); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsDeleter>;

// Splits at every comma and keeps empty pieces so that positions stay aligned: "" gives one empty
// entry, and "a,,b" gives "a", "" and "b".
std::vector<std::string> commaList(const std::string &text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    out.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos)
      return out;
    start = comma + 1;
  }
}

// Only numeric addresses are recognised: any 127.x.x.x, ::1, or an IPv4-mapped ::ffff:127.x.x.x,
// whose byte 12 is the first IPv4 octet. A host name gives false, because nothing is looked up.
bool loopbackAddress(const std::string &text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  return false;
}

// The options a location gives, as libpq reads it; nothing else filled in.
Result<Options> parse(const std::string &location) {
  char *parseError = nullptr;
  Options parsed(PQconninfoParse(location.c_str(), &parseError));
  if (parsed)
    return parsed;
  std::string why = parseError ? parseError : "libpq ran out of memory";
  PQfreemem(parseError);
  // Trailing newlines and periods are removed so the reason fits inside the parentheses of the
  // message below.
  while (!why.empty() && (why.back() == '\n' || why.back() == '.'))
    why.pop_back();
  return makeError(errors::Other, "The server's address cannot be read (" + why +
                                      "); see \"Connection URIs\" in the PostgreSQL "
                                      "documentation.");
}

} // namespace

Result<ServerAddress> readAddress(const std::string &location) {
  VENTORA_TRY_ASSIGN(const Options parsed, parse(location));
  ServerAddress out;
  const std::pair<const char *, std::string ServerAddress::*> parts[] = {
      {"host", &ServerAddress::host},
      {"hostaddr", &ServerAddress::hostaddr},
      {"port", &ServerAddress::port},
      {"user", &ServerAddress::user}};
  // Options without a value are skipped; a password only sets the flag and its text is not kept,
  // while each of the four keywords fills its own member.
  for (const PQconninfoOption *o = parsed.get(); o && o->keyword; ++o) {
    if (!o->val)
      continue;
    if (std::string(o->keyword) == "password")
      out.password = true;
    for (const auto &[keyword, part] : parts)
      if (std::string(o->keyword) == keyword)
        out.*part = o->val;
  }
  return out;
}

// An empty host counts as local; names other than localhost are not resolved, so every other name
// counts as remote.
bool isLocalHost(const std::string &host) {
  // '@' starts an abstract unix socket's name, '/' a socket's folder.
  return host.empty() || host[0] == '/' || host[0] == '@' || sameName(host, "localhost") ||
         loopbackAddress(host);
}

Result<std::string> sslmodeFor(const std::string &location, bool allowPlaintext) {
  VENTORA_TRY_ASSIGN(const Options parsed, parse(location));
  // What the text leaves out, libpq takes from the environment (PGHOST, PGSSLMODE, ...), as
  // PQconndefaults does.
  const Options defaults(PQconndefaults());
  // asked holds what the text itself sets and fallback what PQconndefaults reports, so value()
  // prefers the text and gives an empty string when neither has the keyword.
  std::map<std::string, std::string> asked, fallback;
  for (const PQconninfoOption *o = parsed.get(); o && o->keyword; ++o)
    if (o->val)
      asked[o->keyword] = o->val;
  for (const PQconninfoOption *o = defaults.get(); o && o->keyword; ++o)
    if (o->val)
      fallback[o->keyword] = o->val;
  auto value = [&](const char *keyword) {
    const auto given = asked.find(keyword);
    if (given != asked.end())
      return given->second;
    const auto found = fallback.find(keyword);
    return found == fallback.end() ? std::string() : found->second;
  };

  // A service from the text or the environment is refused before any host is examined.
  const std::string service = value("service");
  if (!service.empty())
    return makeError(errors::Other,
                     "The server's address names the connection service \"" + service +
                         "\" (service= or PGSERVICE): write the server's host into the address "
                         "instead, so that the connection's encryption can be checked.");

  // A hostaddr is where libpq connects; the host beside it only names the server for its
  // certificate.
  const std::string hostText = value("host"), addressText = value("hostaddr");
  const std::vector<std::string> hosts = commaList(hostText), addresses = commaList(addressText);
  std::string remote;
  for (std::size_t i = 0; i < std::max(hosts.size(), addresses.size()) && remote.empty(); ++i) {
    const std::string address = i < addresses.size() ? addresses[i] : std::string();
    const std::string host = i < hosts.size() ? hosts[i] : std::string();
    const std::string &reached = address.empty() ? host : address;
    if (!isLocalHost(reached))
      remote = reached;
  }
  // When every reached entry is local, the result is an empty string and no sslmode is imposed.
  if (remote.empty())
    return std::string();

  // Without an sslmode in the text or in PGSSLMODE, a remote connection gets verify-full; the
  // fallback map is not consulted here, and from names the source for the message.
  std::string mode = "verify-full", from;
  if (const auto given = asked.find("sslmode"); given != asked.end() && !given->second.empty()) {
    mode = given->second;
    from = "the server's address";
  } else if (const char *env = std::getenv("PGSSLMODE"); env && *env) {
    mode = env;
    from = "PGSSLMODE in the environment";
  }
  // These three modes can end on an unencrypted connection; any other mode, including unrecognised
  // text, passes through.
  const bool plaintextPossible = mode == "disable" || mode == "allow" || mode == "prefer";
  if (plaintextPossible && !allowPlaintext)
    return makeError(
        errors::Other,
        "The connection to the server " + remote + " could travel unencrypted: sslmode=" + mode +
            " (from " + from +
            ") lets the password and the results be read on the network. Leave sslmode out (a "
            "server on another computer is then reached with sslmode=verify-full) or ask for "
            "require, verify-ca or verify-full; on a network you trust, AllowPlaintext = yes in "
            "ventora.ini allows it.");
  // The mode is returned as written, for example "require".
  return mode;
}

} // namespace store::backend::postgresql
