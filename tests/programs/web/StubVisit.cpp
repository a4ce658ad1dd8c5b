// A stand-in for ventora-web-visit in the server's tests: it speaks the length-framed JSON on
// fd 3 and does what a test asks of it. On "attached" it answers with a frame telling its
// process number, its open descriptors, its start message and the server's messages so far; "crash"
// aborts it, "hang" makes it ignore SIGTERM and stop reading, "spew" sends 64 frames of a
// megabyte each, "end" ends it as a finished visit ends; anything else comes back as
// {"t":"echo","m":...}.
#include "platform/web/Channel.h"

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

bool readAll(char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(3, data, size);
    if (n <= 0)
      return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

void send(const std::string &json) {
  const std::string frame = web::channel::frame(json, false);
  size_t done = 0;
  while (done < frame.size()) {
    const ssize_t w = ::write(3, frame.data() + done, frame.size() - done);
    if (w <= 0)
      std::exit(3);
    done += size_t(w);
  }
}

// The descriptors this process holds, as a JSON array.
std::string openDescriptors() {
  std::string list;
  DIR *dir = ::opendir("/proc/self/fd");
  const int own = ::dirfd(dir);
  while (dirent *entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
      continue;
    list += std::string(list.empty() ? "" : ",") + entry->d_name;
  }
  ::closedir(dir);
  return "[" + list + "]";
}

bool is(const std::string &message, const char *type) {
  return message.find(std::string("\"t\":\"") + type + "\"") != std::string::npos;
}

} // namespace

int main() {
  // Where the server puts a visit's standard output: into its own log, never beside its
  // "listening on" line.
  std::printf("stand-in visit %d started\n", int(::getpid()));
  std::fflush(stdout);
  std::string start = "null";
  std::string seen;
  for (;;) {
    unsigned char header[4];
    if (!readAll(reinterpret_cast<char *>(header), 4))
      return 0;
    const web::channel::Header h = web::channel::header(reinterpret_cast<const char *>(header));
    std::string message(h.length, '\0');
    if (!readAll(message.data(), h.length))
      return 0;
    // What the server says for itself; a page's message of the same type is only echoed.
    const bool server = h.fromServer;
    for (const char *control : {"start", "attached", "detached"})
      if (server && is(message, control))
        seen += std::string(seen.empty() ? "" : ",") + "\"" + control + "\"";
    if (server && is(message, "start")) {
      start = message;
    } else if (server && is(message, "attached")) {
      send("{\"t\":\"frame\",\"full\":true,\"pid\":" + std::to_string(::getpid()) +
           ",\"fds\":" + openDescriptors() + ",\"start\":" + start + ",\"seen\":[" + seen + "]}");
    } else if (server && is(message, "detached")) {
    } else if (is(message, "spew")) {
      const std::string big = "{\"t\":\"frame\",\"x\":\"" + std::string(1 << 20, 'x') + "\"}";
      for (int i = 0; i < 64; ++i)
        send(big);
    } else if (is(message, "crash")) {
      std::abort();
    } else if (is(message, "hang")) {
      std::signal(SIGTERM, SIG_IGN);
      send("{\"t\":\"hanging\"}");
      for (;;)
        ::pause();
    } else if (is(message, "letgo")) {
      ::close(3);
      for (;;)
        ::pause();
    } else if (is(message, "end")) {
      send("{\"t\":\"end\",\"code\":0,\"completion\":null}");
      return 0;
    } else {
      send("{\"t\":\"echo\",\"m\":" + message + "}");
    }
  }
}
