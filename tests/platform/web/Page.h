// The page's end of a visit's channel, for tests: sends messages, and reads everything the visit
// sends on a thread of its own (a visit's large frames never wait on the test), keeping the
// forms as the page would from the frames.
#pragma once

#include "platform/web/Json.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace webtest {

class Page {
public:
  // Takes `fd`, closed by the destructor.
  explicit Page(int fd);
  ~Page();
  Page(const Page &) = delete;
  Page &operator=(const Page &) = delete;

  void send(const std::string &json);

  // Every message received so far, as text, in order.
  std::vector<std::string> messages() const;
  std::size_t count() const;
  std::string message(std::size_t i) const;
  bool closed() const; // the visit closed its end

  // Waits until `condition` holds; false after `timeout`.
  bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

  // The page's picture of the forms: each control as last sent, by id.
  std::optional<web::Json> control(const std::string &id) const;
  // The id of the shown control `name` (and `index`) of the form called `form`.
  std::string idOf(const std::string &form, const std::string &name, int index = -1) const;
  std::vector<std::string> stack() const; // form names, the last one active
  std::optional<int> messageBox() const;  // the id of the open message box
  std::string messageText() const;        // and its text
  std::size_t fullFrames() const;         // frames with "full":true so far

private:
  void read();
  void apply(const web::Json &frame);

  int fd_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  bool closed_ = false;
  std::map<std::string, web::Json> controls_;
  std::map<std::string, std::string> formOfControl_; // control id -> form id
  std::map<std::string, std::string> formNames_;     // form id -> name
  std::vector<std::string> stack_;
  std::optional<int> box_;
  std::string boxText_;
  std::size_t fullFrames_ = 0;
};

} // namespace webtest
