// One visit's process (ventora-web-visit) and the socket to it: the process is started with the
// other end of a socket pair as its fd 3, and every message either way is a 4-byte big-endian
// length followed by that many bytes of JSON text.
#pragma once

#include "platform/support/Result.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <memory>
#include <string>
#include <sys/types.h>

class QSocketNotifier;

namespace web {

class VisitProcess : public QObject {
  Q_OBJECT
public:
  // Starts `program` with no arguments, the socket as fd 3, stdin from /dev/null, stdout and
  // stderr to this process's stderr (its log lines join ours) and no other descriptor of ours.
  static support::Result<std::unique_ptr<VisitProcess>> Start(const std::string &program);
  ~VisitProcess() override;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !exited_; }
  // Queues a message; false (and nothing queued) while the visit has left more than a few
  // megabytes unread, so that a visit that hangs cannot make the server's memory grow.
  bool send(const QByteArray &json);
  // SIGTERM now, SIGKILL if it still runs 10 seconds later.
  void terminate();
  // The process has been reaped with this wait status: whatever it wrote before it ended is
  // read now, so that its last messages go out before its end is told.
  void reaped(int status);
  int waitStatus() const { return status_; }

signals:
  void message(const QByteArray &json);
  // The socket closed or carried something that is no message while the process still runs.
  void broken();

private:
  VisitProcess(pid_t pid, int fd);
  void readable();
  // Reads what has come and hands on every whole message; true when the socket closed or
  // carried something that is no message.
  bool readAvailable();
  void writable();

  pid_t pid_;
  int fd_;
  bool exited_ = false;
  int status_ = 0;
  QByteArray in_, out_;
  QSocketNotifier *readNotifier_ = nullptr;
  QSocketNotifier *writeNotifier_ = nullptr;
  QTimer killTimer_;
};

} // namespace web
