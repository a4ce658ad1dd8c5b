// Pieces that the files of the form window share: where a control stands and whether it shows,
// change hashes, and the guard that marks syncing from the model.
#pragma once

#include "platform/forms/Control.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace qtui::detail {

using forms::Control;
using forms::Kind;

// Nonzero while windows are being synced from the model; widget signals then are ignored.
extern int syncDepth;

struct SyncGuard {
  SyncGuard() { ++syncDepth; }
  ~SyncGuard() { --syncDepth; }
  SyncGuard(const SyncGuard &) = delete;
  SyncGuard &operator=(const SyncGuard &) = delete;
};

// Deep enough for any real nesting of frames; stops a container cycle from hanging the program.
constexpr int maxNesting = 16;

inline bool isPaintedKind(Kind k) {
  return k == Kind::Label || k == Kind::Frame || k == Kind::PictureBox || k == Kind::Line ||
         k == Kind::Shape;
}

inline bool shown(const Control &c) {
  if (!c.visible)
    return false;
  int depth = 0;
  for (const Control *k = c.container; k && depth < maxNesting; k = k->container, ++depth)
    if (!k->visible)
      return false;
  return true;
}

inline void containerOffset(const Control &c, double &dx, double &dy) {
  dx = dy = 0;
  int depth = 0;
  for (const Control *k = c.container; k && depth < maxNesting; k = k->container, ++depth) {
    dx += k->left;
    dy += k->top;
  }
}

inline int px(double twips, double ppt) {
  return int(std::lround(twips * ppt));
}

// FNV-1a over the properties that decide how a control looks.
struct Hasher {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void *data, std::size_t n) {
    auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 1099511628211ull;
    }
  }
  template <class T> void pod(const T &v) { bytes(&v, sizeof v); }
  void str(const std::string &s) {
    pod(s.size());
    bytes(s.data(), s.size());
  }
  void colour(forms::Colour c) {
    pod(c.r);
    pod(c.g);
    pod(c.b);
  }
  void font(const forms::Font &f) {
    str(f.name);
    pod(f.size);
    pod(f.bold);
    pod(f.italic);
  }
};

} // namespace qtui::detail
