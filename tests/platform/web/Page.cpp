// The page's end of a visit's channel, for tests.
#include "tests/platform/web/Page.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace webtest {

// The reader thread is started in the body, not the initializer list, so the mutex, condition
// variable and containers it touches already exist; from here on it alone reads from fd_.
Page::Page(int fd) : fd_(fd) {
  reader_ = std::thread([this] { read(); });
}

// Shutting down both directions makes the reader's blocked recv return, so join can finish; the
// descriptor is closed only after the join, so the thread never reads a closed or reused number.
Page::~Page() {
  ::shutdown(fd_, SHUT_RDWR);
  reader_.join();
  ::close(fd_);
}

// Each message goes out as a four-byte big-endian length, then the text: a 300-byte text is
// preceded by the bytes 0, 0, 1, 44.
void Page::send(const std::string &json) {
  std::string out(4, '\0');
  const auto n = std::uint32_t(json.size());
  out[0] = char(n >> 24);
  out[1] = char(n >> 16);
  out[2] = char(n >> 8);
  out[3] = char(n);
  out += json;
  size_t at = 0;
  while (at < out.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; the loop
    // resends the rest after a partial write.
    const ssize_t w = ::send(fd_, out.data() + at, out.size() - at, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR)
      continue;
    // Any other failure gives up quietly, possibly after part of the frame went out.
    if (w <= 0)
      return;
    at += size_t(w);
  }
}

// Bytes gather in inbox until a whole frame is there, so a frame split over several recv calls, or
// several frames in one, come out the same.
void Page::read() {
  std::string inbox;
  char buf[65536];
  for (;;) {
    const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    inbox.append(buf, size_t(got));
    while (inbox.size() >= 4) {
      const std::uint32_t n = (std::uint32_t(std::uint8_t(inbox[0])) << 24) |
                              (std::uint32_t(std::uint8_t(inbox[1])) << 16) |
                              (std::uint32_t(std::uint8_t(inbox[2])) << 8) |
                              std::uint32_t(std::uint8_t(inbox[3]));
      if (inbox.size() < 4 + n)
        break;
      std::string text = inbox.substr(4, n);
      inbox.erase(0, 4 + n);
      // Frames with pictures are larger than what a page may send; read them all the same.
      auto parsed = web::parseJson(text, {1u << 30, 64});
      // The frame is applied and its text stored under one lock, so a waiter woken by changed_
      // sees both together.
      std::lock_guard lock(mutex_);
      if (parsed) {
        const web::Json *t = parsed->find("t");
        if (t && t->text == "frame")
          apply(*parsed);
      }
      // The text is kept whether it parsed or not, and whatever its type.
      messages_.push_back(std::move(text));
      changed_.notify_all();
    }
  }
  // Reached on end of stream, on an error, or after the destructor's shutdown.
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

// A full frame drops every known control before its forms are added; form names survive it.
void Page::apply(const web::Json &frame) {
  if (frame.find("full")->boolean) {
    ++fullFrames_;
    controls_.clear();
    formOfControl_.clear();
  }
  for (const web::Json &form : frame.find("forms")->items) {
    const std::string fid = form.find("id")->text;
    formNames_[fid] = form.find("name")->text;
    for (const auto &[id, c] : form.find("controls")->members) {
      // A control's entry is replaced whole by what the frame sends, not merged with the old one.
      controls_[id] = c;
      formOfControl_[id] = fid;
    }
    for (const web::Json &id : form.find("removed")->items) {
      controls_.erase(id.text);
      formOfControl_.erase(id.text);
    }
  }
  for (const web::Json &fid : frame.find("closed")->items) {
    for (auto it = formOfControl_.begin(); it != formOfControl_.end();) {
      if (it->second == fid.text) {
        controls_.erase(it->first);
        it = formOfControl_.erase(it);
      } else {
        ++it;
      }
    }
  }
  stack_.clear();
  for (const web::Json &fid : frame.find("stack")->items)
    stack_.push_back(formNames_[fid.text]);
  const web::Json *box = frame.find("message");
  box_.reset();
  boxText_.clear();
  // Only an object opens a box; any other value leaves box_ empty and the text cleared.
  if (box->type == web::Json::Type::Object) {
    box_ = int(box->find("id")->number);
    boxText_ = box->find("text")->text;
  }
}

std::vector<std::string> Page::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::size_t Page::count() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

std::string Page::message(std::size_t i) const {
  std::lock_guard lock(mutex_);
  return i < messages_.size() ? messages_[i] : std::string();
}

bool Page::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// The condition runs without the lock, since the accessors it calls take it themselves. Each wait
// lasts at most 20 ms, so conditions on things outside the page, such as database rows, are polled
// too.
bool Page::waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition())
      return true;
    std::unique_lock lock(mutex_);
    if (changed_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() +
                                                    std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= end)
      return condition();
  }
}

std::optional<web::Json> Page::control(const std::string &id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  if (it == controls_.end())
    return std::nullopt;
  return it->second;
}

// A linear scan; the default index -1 matches only controls whose "i" is -1.
std::string Page::idOf(const std::string &form, const std::string &name, int index) const {
  std::lock_guard lock(mutex_);
  for (const auto &[id, c] : controls_) {
    if (c.find("n")->text == name && int(c.find("i")->number) == index &&
        formNames_.at(formOfControl_.at(id)) == form)
      return id;
  }
  return {};
}

std::vector<std::string> Page::stack() const {
  std::lock_guard lock(mutex_);
  return stack_;
}

std::optional<int> Page::messageBox() const {
  std::lock_guard lock(mutex_);
  return box_;
}

std::string Page::messageText() const {
  std::lock_guard lock(mutex_);
  return boxText_;
}

std::size_t Page::fullFrames() const {
  std::lock_guard lock(mutex_);
  return fullFrames_;
}

} // namespace webtest
