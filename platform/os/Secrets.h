// The database key and the server's password live in this process's memory while it runs:
// keeping that memory out of core files and away from debuggers, and wiping copies once used.
#pragma once

#include <cstddef>
#include <string>

namespace os {

// Turns off core files (the core size limit goes to 0) and makes the process non-dumpable, so
// that a crash leaves no image of its memory on the disk and other processes of the same user
// cannot attach to it or read its memory. Called first thing in main: it holds for the rest of
// the process, and for children until they start another program. False when the system
// refused either part.
bool keepMemoryPrivate();

// Overwrites the bytes with zeros in a way the compiler may not leave out.
void wipe(void *bytes, std::size_t size);
// Overwrites the whole buffer of the text, including any spare room behind its end, and leaves
// it empty.
void wipe(std::string &text);

// Wipes the text when the scope ends, whichever way it ends.
class WipeOnExit {
public:
  explicit WipeOnExit(std::string &text) : text_(text) {}
  ~WipeOnExit() { wipe(text_); }
  WipeOnExit(const WipeOnExit &) = delete;
  WipeOnExit &operator=(const WipeOnExit &) = delete;

private:
  std::string &text_;
};

} // namespace os
