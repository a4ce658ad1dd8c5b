// ventora-web: serves the study to browsers. Each visit runs in its own ventora-web-visit
// process; this program serves the page and relays between each page and its visit.
#include "database/Assignment.h"
#include "database/Settings.h"
#include "platform/os/System.h"
#include "programs/web/server/WebServer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <string>
#include <unistd.h>

namespace {

// Printed to the standard output for --help and to the standard error after each usage error, so
// the same text serves both paths.
constexpr const char *Usage =
    "Usage: ventora-web [--listen ADDRESS:PORT]\n"
    "Serves the study to browsers on ADDRESS:PORT (default 127.0.0.1:8080; port 0 takes any\n"
    "free port), with the settings of ventora.ini beside the program.\n"
    "The environment variable VENTORA_WEB_VISIT names another visit program than the\n"
    "ventora-web-visit beside this one; it is for the server's tests only.\n";

// Read end [0] is watched by the event loop and write end [1] is written by onSignal; both stay -1
// until pipe2 succeeds, and no handler is installed before then.
int signalPipe[2] = {-1, -1};

// Only write and errno are touched here. errno is saved and restored because the interrupted code
// may be reading it. The pipe is non-blocking, so a full pipe loses the byte instead of blocking
// the handler.
void onSignal(int number) {
  const int saved = errno;
  const char byte = char(number);
  (void)!::write(signalPipe[1], &byte, 1);
  errno = saved;
}

// "127.0.0.1:8080", "[::1]:8080", "localhost:0".
bool parseListen(const std::string &text, QHostAddress &address, quint16 &port) {
  // The last colon is the port's, so "[::1]:8080" splits before 8080 and not inside the address; a
  // colon at 0 means an empty host, as in ":8080", and is refused.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0)
    return false;
  std::string host = text.substr(0, colon);
  // "[::1]" becomes "::1"; the size test leaves "[]" as it is, so it fails setAddress below.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string digits = text.substr(colon + 1);
  // Digits only and at most five of them, so strtol cannot overflow and signs or spaces are
  // refused; "99999" passes here and is stopped by the 65535 test.
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long number = std::strtol(digits.c_str(), nullptr, 10);
  if (number > 65535)
    return false;
  port = quint16(number);
  // Only "localhost" is translated (to the IPv4 loopback); any other host must be a literal
  // address, since setAddress resolves no names.
  if (host == "localhost")
    address = QHostAddress(QHostAddress::LocalHost);
  else if (!address.setAddress(QString::fromStdString(host)))
    return false;
  return true;
}

// Exit status 2 is also what main returns for unreadable settings, a missing visit program and a
// failed listen.
int usageError(const std::string &why) {
  std::fprintf(stderr, "ventora-web: %s\n%s", why.c_str(), Usage);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  std::string listen = "127.0.0.1:8080";
  // The last --listen wins; a trailing "--listen" with no value falls to the error branch with its
  // own message.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    }
    if (arg == "--listen" && i + 1 < argc)
      listen = argv[++i];
    else if (arg.rfind("--listen=", 0) == 0)
      listen = arg.substr(9);
    else
      return usageError(arg == "--listen" ? "--listen needs ADDRESS:PORT."
                                          : "\"" + arg + "\" is not an option.");
  }
  QHostAddress address;
  quint16 port = 0;
  if (!parseListen(listen, address, port))
    return usageError("--listen takes an IP address and a port, as 127.0.0.1:8080, not \"" +
                      listen + "\".");
  if (sodium_init() < 0) {
    std::fputs("ventora-web: libsodium cannot start; the server cannot make its tokens.\n", stderr);
    return 1;
  }
  const std::string folder = os::programFolder();
  auto settings = ReadSettings(folder + "/" + SettingsFileName, false);
  if (!settings) {
    std::fprintf(stderr, "ventora-web: %s\n", settings.error().message.c_str());
    return 2;
  }
  if (!settings->Warning.empty())
    std::fprintf(stderr, "ventora-web: %s\n", settings->Warning.c_str());
  // Each visit checks the versions against tblSetup; a list that cannot be read stops it here.
  if (auto rule = ReadVersionRule(*settings, folder + "/" + SettingsFileName); !rule) {
    std::fprintf(stderr, "ventora-web: %s\n", rule.error().message.c_str());
    return 2;
  }
  std::string visitProgram = folder + "/ventora-web-visit";
  // An empty VENTORA_WEB_VISIT is ignored, as if unset.
  if (const char *stub = std::getenv("VENTORA_WEB_VISIT"); stub && *stub)
    visitProgram = stub;
  // Checked before listening, so a missing or non-executable visit program stops the server at
  // start, not at the first visit.
  if (::access(visitProgram.c_str(), X_OK) != 0) {
    std::fprintf(stderr,
                 "ventora-web: the visit program %s cannot be run (%s); it belongs beside "
                 "ventora-web.\n",
                 visitProgram.c_str(), std::strerror(errno));
    return 2;
  }

  // Signals are turned into bytes on a pipe, read by the event loop: a handler may do little
  // else safely.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("ventora-web: pipe");
    return 1;
  }
  // Writes to a closed socket or a dead visit's pipe then fail with EPIPE instead of ending the
  // server.
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = onSignal;
  // SA_NOCLDSTOP sends SIGCHLD only when a child ends, not when it stops or continues; SA_RESTART
  // resumes system calls the signal interrupts.
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGTERM, SIGINT, SIGCHLD})
    ::sigaction(number, &action, nullptr);

  QCoreApplication app(argc, argv);
  web::WebServer server(settings.release(), visitProgram);
  if (auto listening = server.listen(address, port); !listening) {
    std::fprintf(stderr, "ventora-web: %s\n", listening.error().message.c_str());
    return 2;
  }
  QObject::connect(&server, &web::WebServer::finished, &app, [] { QCoreApplication::exit(0); });
  QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
  // Reads until the non-blocking pipe is empty, since several signals may be queued by one
  // activation; each SIGCHLD byte reaps, and any other byte (SIGTERM or SIGINT) calls shutdown.
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, &server, [&server] {
    char bytes[64];
    ssize_t n;
    while ((n = ::read(signalPipe[0], bytes, sizeof bytes)) > 0)
      for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == SIGCHLD)
          server.reapVisits();
        else
          server.shutdown();
      }
  });
  // Flushed at once so a process reading this output through a pipe sees the URL, with the port
  // actually taken when 0 was asked, without waiting for exit.
  std::printf("listening on %s\n", server.url().toUtf8().constData());
  std::fflush(stdout);
  return app.exec();
}
