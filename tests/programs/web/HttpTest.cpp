// The request heads the server reads and the origins it lets open a WebSocket.
#include "programs/web/server/Http.h"

#include <gtest/gtest.h>

namespace {

using web::HeadParse;

// Each case hands raw bytes to the head parser and names the verdict it expects. The path, query
// and consumed length are checked only for a Complete head, because the other verdicts carry no
// head worth reading.
TEST(WebHttp, RequestHeads) {
  // Over 9000 bytes, well past the 8 KiB limit. The case "before its end" keeps only its first
  // 8500 bytes, so the blank line that closes a head is missing, and the parser must still answer
  // TooLarge rather than Incomplete.
  const QByteArray longHead = "GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n";
  const struct {
    const char *name;
    QByteArray bytes;
    HeadParse::State state;
    const char *path;
    const char *query;
  } cases[] = {
      {"whole", "GET /demo?blocks=1 HTTP/1.1\r\nHost: a:1\r\n\r\n", HeadParse::Complete, "/demo",
       "blocks=1"},
      {"without headers", "HEAD / HTTP/1.0\r\n\r\n", HeadParse::Complete, "/", ""},
      {"not yet whole", "GET / HTTP/1.1\r\nHost: a", HeadParse::Incomplete, "", ""},
      {"over 8 KiB before its end", longHead.left(8500), HeadParse::TooLarge, "", ""},
      {"over 8 KiB with its end", longHead, HeadParse::TooLarge, "", ""},
      {"no version", "GET /\r\n\r\n", HeadParse::Malformed, "", ""},
      {"target not a path", "GET http://x/ HTTP/1.1\r\n\r\n", HeadParse::Malformed, "", ""},
      {"not HTTP", "GET / SPDY/3\r\n\r\n", HeadParse::Malformed, "", ""},
      {"folded header", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", HeadParse::Malformed, "", ""},
      {"header without a name", "GET / HTTP/1.1\r\n: a\r\n\r\n", HeadParse::Malformed, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The parser works on the bytes alone; nothing in this test opens a socket.
    const HeadParse parse = web::ParseRequestHead(c.bytes);
    EXPECT_EQ(parse.state, c.state);
    if (c.state == HeadParse::Complete) {
      EXPECT_EQ(parse.head.path, c.path);
      EXPECT_EQ(parse.head.query, c.query);
      // The length must take in the closing blank line. For "HEAD / HTTP/1.0\r\n\r\n" it is 15
      // bytes of request line plus 4 bytes of CRLF CRLF, so 19 bytes, which is the whole input.
      EXPECT_EQ(parse.length, c.bytes.size());
    }
  }
  // Header names are matched without case, values without the blanks around them.
  const HeadParse parse = web::ParseRequestHead("GET /ws HTTP/1.1\r\nORIGIN:  http://a:1 \r\n\r\n");
  // The header was sent as ORIGIN with two blanks before its value and one after, yet the
  // lower-case name finds it and the value comes back bare.
  EXPECT_EQ(parse.head.header("origin"), "http://a:1");
}

TEST(WebHttp, OriginsThatMayOpenAWebSocket) {
  const QList<QByteArray> allowed = {"https://study.example.org", "http://lab.example.org:8000/"};
  const struct {
    const char *origin;
    const char *host;
    bool expected;
  } cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"HTTP://Example.ORG:8080", "example.org:8080", true},
      {"http://example.org", "example.org", true},
      {"http://example.org", "example.org:80", true},
      {"https://example.org", "example.org", true}, // a proxy speaks TLS for us
      {"https://example.org:443", "example.org", true},
      {"http://[::1]:8080", "[::1]:8080", true},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
      {"http://evil.example", "example.org", false},
      {"http://example.org.evil.example", "example.org", false},
      {"http://user@example.org", "example.org", false},
      {"https://example.org", "example.org:80", false},
      {"null", "example.org", false},
      {"", "example.org", false},
      {"file://", "example.org", false},
      {"http://example.org", "", false},
      {"https://study.example.org", "ventora.example.org", true},
      {"HTTPS://STUDY.example.org", "ventora.example.org", true},
      {"http://lab.example.org:8000", "ventora.example.org", true},
      {"https://study.example.org:444", "ventora.example.org", false},
      {"http://study.example.org", "ventora.example.org", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " to " + c.host);
    // The third argument is the settings' list; an empty Host must fail even though the list is
    // not empty.
    EXPECT_EQ(web::OriginAllowed(c.origin, c.host, allowed), c.expected);
  }
}

// The answers include error statuses, so every answer the server writes is checked, not only
// pages.
TEST(WebHttp, EveryAnswerCarriesTheSecurityHeaders) {
  for (int status : {200, 404, 405, 431}) {
    // The fifth argument is true only for 200, and the check below expects Cache-Control: no-store
    // exactly then.
    const QByteArray answer = web::Response(status, "text/plain", "x", false, status == 200);
    SCOPED_TRACE(status);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + " "));
    // CRLF on both sides makes each header match a whole line, so a value found inside some other
    // header would not pass.
    EXPECT_TRUE(answer.contains("\r\nContent-Security-Policy: default-src 'self'; img-src 'self' "
                                "data:; connect-src 'self'; frame-ancestors 'self'; base-uri "
                                "'none'; form-action 'none'\r\n"));
    EXPECT_TRUE(answer.contains("\r\nX-Content-Type-Options: nosniff\r\n"));
    EXPECT_TRUE(answer.contains("\r\nReferrer-Policy: no-referrer\r\n"));
    // The 404, 405 and 431 answers carry no Cache-Control line at all.
    EXPECT_EQ(answer.contains("\r\nCache-Control: no-store\r\n"), status == 200);
  }
  // A HEAD answer says how long the body is without sending it.
  const QByteArray head = web::Response(200, "text/html", "12345", true);
  // The body "12345" is 5 bytes; the head reports that length even though no body follows.
  EXPECT_TRUE(head.contains("Content-Length: 5\r\n"));
  // Ending on the blank line shows that nothing was appended after the head.
  EXPECT_TRUE(head.endsWith("\r\n\r\n"));
}

// An IPv4 address mapped into IPv6 folds to plain IPv4. An IPv6 address keeps only its first four
// groups (64 bits): "2001:db8:1:2:aaaa:bbbb:cccc:dddd" becomes "2001:db8:1:2::". For "::1" those
// groups are all zero, so it becomes "::".
TEST(WebHttp, WhatCountsAsOneClient) {
  const struct {
    const char *address, *key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::"},
      {"2001:db8:1:2::1", "2001:db8:1:2::"},
      {"::1", "::"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(web::ClientKey(QHostAddress(c.address)), QHostAddress(c.key)) << c.address;
  // Differing in the fourth group puts two addresses under different keys, so the cut is not
  // shorter than 64 bits.
  EXPECT_NE(web::ClientKey(QHostAddress("2001:db8:1:2::1")),
            web::ClientKey(QHostAddress("2001:db8:1:3::1")));
}

// A carriage return and a line feed each turn into '?', so text from a client cannot start a
// forged log line.
TEST(WebHttp, ClientTextInTheLogStaysOnItsLine) {
  EXPECT_EQ(web::LogText("http://a\rventora-web: visit started\n"),
            "http://a?ventora-web: visit started?");
  // 300 characters come back as the first 200 plus "...".
  EXPECT_EQ(web::LogText(QByteArray(300, 'x')), QString(200, 'x') + "...");
}

} // namespace
