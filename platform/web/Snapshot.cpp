// The forms model as frames for the page.
#include "platform/web/Snapshot.h"

#include "platform/support/Utf8.h"
#include "platform/web/Json.h"
#include "platform/web/Png.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <type_traits>

namespace web {

namespace {

std::string colour(forms::Colour c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return quoted(buf);
}

const char *kindName(forms::Kind k) {
  switch (k) {
  case forms::Kind::Label:
    return "label";
  case forms::Kind::TextBox:
    return "text";
  case forms::Kind::CommandButton:
    return "button";
  case forms::Kind::ComboBox:
    return "combo";
  case forms::Kind::OptionButton:
    return "option";
  case forms::Kind::Frame:
    return "frame";
  case forms::Kind::PictureBox:
    return "picture";
  case forms::Kind::Line:
    return "line";
  case forms::Kind::Shape:
    return "shape";
  case forms::Kind::Timer:
    break;
  }
  return "timer";
}

const char *borderName(forms::BorderStyle b) {
  switch (b) {
  case forms::BorderStyle::None:
    return "none";
  case forms::BorderStyle::FixedSingle:
    return "fixed";
  case forms::BorderStyle::Sizable:
    return "sizable";
  case forms::BorderStyle::FixedDialog:
    return "dialog";
  case forms::BorderStyle::FixedToolWindow:
    return "tool";
  }
  return "sizable";
}

const char *iconName(forms::Icon i) {
  switch (i) {
  case forms::Icon::Question:
    return "question";
  case forms::Icon::Exclamation:
    return "exclamation";
  case forms::Icon::Information:
    return "information";
  case forms::Icon::Critical:
    return "critical";
  case forms::Icon::None:
    break;
  }
  return "none";
}

const char *boolean(bool b) {
  return b ? "true" : "false";
}

// Characters (code points) in the first `bytes` bytes of `text`.
int characters(const std::string &text, int bytes) {
  bytes = std::clamp(bytes, 0, int(text.size()));
  return int(utf8::length(std::string_view(text).substr(0, size_t(bytes))));
}

bool shown(const forms::Form &f) {
  return f.loaded() && f.visible();
}

} // namespace

std::string Snapshot::formId(const forms::Form &form) {
  auto [it, added] = formIds_.try_emplace(&form, int(forms_.size()) + 1);
  if (added)
    forms_.push_back(const_cast<forms::Form *>(&form));
  return "f" + std::to_string(it->second);
}

std::string Snapshot::controlId(const forms::Control &c) {
  return "c" + std::to_string(controlNumber(c));
}

bool Snapshot::names(const ControlKey &k, const forms::Control &c) {
  return k.form == &c.form() && k.index == c.index() && k.name == c.name();
}

int Snapshot::controlNumber(const forms::Control &c) {
  // A pointer seen before is checked against the control it named, as a reload may put another
  // control at the same address.
  if (auto known = numberOf_.find(&c); known != numberOf_.end()) {
    if (names(controls_[size_t(known->second) - 1], c))
      return known->second;
  }
  auto [it, added] =
      controlIds_.try_emplace({&c.form(), c.name(), c.index()}, int(controls_.size()) + 1);
  if (added)
    controls_.push_back({&c.form(), c.name(), c.index()});
  numberOf_[&c] = it->second;
  return it->second;
}

namespace {
// The number of an id "<letter><digits>", or 0 when it is not one.
size_t idNumber(std::string_view id, char letter) {
  if (id.size() < 2 || id.size() > 10 || id[0] != letter || id[1] == '0')
    return 0;
  size_t n = 0;
  const auto r = std::from_chars(id.data() + 1, id.data() + id.size(), n);
  if (r.ec != std::errc() || r.ptr != id.data() + id.size())
    return 0;
  return n;
}
} // namespace

forms::Form *Snapshot::formById(std::string_view id) const {
  const size_t n = idNumber(id, 'f');
  return n >= 1 && n <= forms_.size() ? forms_[n - 1] : nullptr;
}

forms::Control *Snapshot::controlById(std::string_view id) const {
  const size_t n = idNumber(id, 'c');
  if (n < 1 || n > controls_.size())
    return nullptr;
  const ControlKey &k = controls_[n - 1];
  if (!k.form->loaded())
    return nullptr;
  return k.form->find(k.name, k.index);
}

int Snapshot::pictureId(const forms::Control &c) {
  PictureCache &cache = pictureOf_[&c];
  const forms::Image &img = c.picture;
  if (cache.id && cache.image.width == img.width && cache.image.height == img.height &&
      cache.image.rgb == img.rgb)
    return cache.id;
  // The same pixels shown again (a picture box loaded with a picture it had before) keep their
  // id, so the page has them already.
  for (const auto &[control, other] : pictureOf_) {
    if (other.id && other.image.width == img.width && other.image.height == img.height &&
        other.image.rgb == img.rgb) {
      cache.image = img;
      cache.id = other.id;
      return cache.id;
    }
  }
  cache.image = img;
  cache.id = ++nextPicture_;
  pictureData_[cache.id] = pngDataUrl(img);
  return cache.id;
}

namespace {

// A hash of everything a control's JSON is made of: a frame writes a control's JSON only when
// this changed. The simulator window has thousands of controls (level marks, graph lines), of
// which a year changes a few dozen, so this runs for every control of every frame. One chain of
// multiplies through every field made each control wait on the last; the fields are gathered
// into words first and mixed in four independent lanes, and each string is mixed on a chain of
// its own, so the processor works on several at once.
inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h = (h ^ v) * 0x9e3779b97f4a7c15ull;
  return h ^ (h >> 29);
}

// Inline, eight bytes a word: most of these strings are empty or a few characters long, and a
// call into the library's string hash cost more than the rest of the control together.
std::uint64_t textPrint(const std::string &s) {
  const char *at = s.data();
  size_t left = s.size();
  std::uint64_t h = mix(0x84222325cbf29ce4ull, left);
  for (; left >= 8; at += 8, left -= 8) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    h = mix(h, w);
  }
  if (left) {
    std::uint64_t w = 0;
    std::memcpy(&w, at, left);
    h = mix(h, w);
  }
  return h;
}

std::uint64_t packed(forms::Colour k) {
  return std::uint64_t(k.r) << 16 | k.g << 8 | k.b;
}

// What only a few kinds of control have (list entries, a picture, drawing): one word for all.
std::uint64_t rarePrint(const forms::Control &c) {
  std::uint64_t h = mix(0x2545f4914f6cdd1dull, c.items.size());
  for (const std::string &item : c.items)
    h = mix(h, textPrint(item));
  // A picture is loaded whole, never changed in place: its buffer, size and a sample of its
  // pixels tell a new one; pictureId compares the pixels when this changes.
  const forms::Image &img = c.picture;
  h = mix(h, std::uint64_t(std::uint32_t(img.width)) << 32 | std::uint32_t(img.height));
  h = mix(h, std::uint64_t(reinterpret_cast<std::uintptr_t>(img.rgb.data())));
  for (size_t at = 0; at < img.rgb.size(); at += std::max<size_t>(1, img.rgb.size() / 64))
    h = mix(h, img.rgb[at]);
  h = mix(h, c.drawing.size());
  for (const forms::DrawnBox &d : c.drawing) {
    for (double v : {d.x1, d.y1, d.x2, d.y2}) {
      std::uint64_t w;
      std::memcpy(&w, &v, 8);
      h = mix(h, w);
    }
    h = mix(h, packed(d.colour));
  }
  return h;
}

// The control's name and index never change and its number already stands for them.
std::uint64_t fingerprint(const forms::Control &c) {
  std::uint64_t w[28];
  size_t n = 0;
  auto put = [&](const auto &v) {
    static_assert(std::is_trivially_copyable_v<std::decay_t<decltype(v)>> && sizeof v <= 8);
    std::uint64_t x = 0;
    std::memcpy(&x, &v, sizeof v);
    w[n++] = x;
  };
  for (double v : {c.left, c.top, c.width, c.height, c.x1, c.y1, c.x2, c.y2})
    put(v);
  put(c.container);
  put(c.clipTo);
  std::uint64_t flags = 0;
  for (bool b : {c.visible, c.enabled, c.tabStop, c.transparent, c.border, c.wordWrap, c.multiLine,
                 c.verticalScrollBar, c.value(), c.filled, c.font.bold, c.font.italic,
                 &c == c.form().defaultButton})
    flags = flags << 1 | (b ? 1 : 0);
  put(flags << 8 | std::uint64_t(c.kind()));
  put(c.font.size);
  put(packed(c.foreColor) << 24 | packed(c.backColor));
  put(packed(c.borderColor) << 24 | packed(c.fillColor));
  put(std::uint64_t(std::uint32_t(c.zOrder)) << 32 | std::uint32_t(c.borderWidth));
  put(std::uint64_t(std::uint8_t(c.alignment)) << 40 |
      std::uint64_t(std::uint8_t(c.passwordChar)) << 32 | std::uint32_t(c.maxLength));
  put(std::uint64_t(std::uint32_t(c.selStart)) << 32 | std::uint32_t(c.selLength));
  put(c.listIndex());
  put(textPrint(c.caption));
  put(textPrint(c.toolTip));
  put(textPrint(c.font.name));
  put(textPrint(c.text()));
  const bool rare = !c.items.empty() || !c.picture.rgb.empty() || c.picture.width ||
                    c.picture.height || !c.drawing.empty();
  put(rare ? rarePrint(c) : std::uint64_t(0));
  while (n % 4)
    w[n++] = 0;
  std::uint64_t lane[4] = {0xcbf29ce484222325ull, 0x100000001b3ull, 0x9e3779b97f4a7c15ull,
                           0xbf58476d1ce4e5b9ull};
  for (size_t i = 0; i < n; i += 4)
    for (size_t k = 0; k < 4; ++k)
      lane[k] = mix(lane[k], w[i + k]);
  return mix(mix(mix(lane[0], lane[1]), lane[2]), lane[3]);
}

} // namespace

std::string Snapshot::controlJson(const forms::Control &c, std::string &pictures) {
  std::string j = "{\"k\":\"";
  j += kindName(c.kind());
  j += "\",\"n\":" + quoted(c.name()) + ",\"i\":" + std::to_string(c.index());
  j += ",\"p\":" + (c.container ? quoted(controlId(*c.container)) : std::string("null"));
  j += ",\"x\":" + number(c.left) + ",\"y\":" + number(c.top) + ",\"w\":" + number(c.width) +
       ",\"h\":" + number(c.height);
  j += ",\"x1\":" + number(c.x1) + ",\"y1\":" + number(c.y1) + ",\"x2\":" + number(c.x2) +
       ",\"y2\":" + number(c.y2);
  j += ",\"clip\":" + (c.clipTo ? quoted(controlId(*c.clipTo)) : std::string("null"));
  j += ",\"z\":" + std::to_string(c.zOrder);
  j += std::string(",\"v\":") + boolean(c.visible) + ",\"e\":" + boolean(c.enabled) +
       ",\"tab\":" + boolean(c.tabStop);
  j += ",\"cap\":" + quoted(c.caption) + ",\"tip\":" + quoted(c.toolTip);
  j += ",\"font\":{\"n\":" + quoted(c.font.name) + ",\"s\":" + number(c.font.size) +
       ",\"b\":" + boolean(c.font.bold) + ",\"i\":" + boolean(c.font.italic) + "}";
  j += ",\"fg\":" + colour(c.foreColor) + ",\"bg\":" + colour(c.backColor) +
       ",\"tr\":" + boolean(c.transparent) + ",\"bd\":" + boolean(c.border);
  j += std::string(",\"al\":\"") +
       (c.alignment == forms::Alignment::Right    ? "right"
        : c.alignment == forms::Alignment::Center ? "center"
                                                  : "left") +
       "\",\"ww\":" + boolean(c.wordWrap);
  const bool password = c.kind() == forms::Kind::TextBox && c.passwordChar != 0;
  // A password box's characters never leave the visit: the page shows as many stars.
  const std::string text = password ? std::string(utf8::length(c.text()), '*') : c.text();
  const int start = characters(c.text(), c.selStart);
  const int length = characters(c.text(), c.selStart + std::max(c.selLength, 0)) - start;
  j += ",\"text\":" + quoted(text) + ",\"sel\":[" + std::to_string(start) + "," +
       std::to_string(std::max(length, 0)) + "]";
  j += std::string(",\"pw\":") + boolean(password);
  j += ",\"ml\":" + std::to_string(c.maxLength) + ",\"multi\":" + boolean(c.multiLine) +
       ",\"vs\":" + boolean(c.verticalScrollBar);
  j += ",\"items\":[";
  for (size_t i = 0; i < c.items.size(); ++i)
    j += (i ? "," : "") + quoted(c.items[i]);
  j += "],\"li\":" + std::to_string(c.listIndex());
  j += std::string(",\"val\":") + boolean(c.value());
  j += ",\"bw\":" + std::to_string(c.borderWidth) + ",\"bc\":" + colour(c.borderColor) +
       ",\"fill\":" + boolean(c.filled) + ",\"fc\":" + colour(c.fillColor);
  if (c.kind() == forms::Kind::PictureBox && !c.picture.empty()) {
    const int id = pictureId(c);
    const std::string pid = "p" + std::to_string(id);
    j += ",\"pic\":" + quoted(pid);
    if (sentPictures_.insert(id).second)
      pictures += (pictures.empty() ? "" : ",") + quoted(pid) + ":" + quoted(pictureData_[id]);
  } else {
    j += ",\"pic\":null";
  }
  j += ",\"draw\":[";
  for (size_t i = 0; i < c.drawing.size(); ++i) {
    const auto &d = c.drawing[i];
    j += std::string(i ? "," : "") + "[" + number(d.x1) + "," + number(d.y1) + "," + number(d.x2) +
         "," + number(d.y2) + "," + colour(d.colour) + "]";
  }
  j += "],\"def\":" + std::string(boolean(&c == c.form().defaultButton)) + "}";
  return j;
}

void Snapshot::forget() {
  sentControls_.clear();
  sentHeaders_.clear();
  sentControlsOfForm_.clear();
  sentPictures_.clear();
  sentStack_.clear();
  sentFocus_.clear();
  sentMessage_.clear();
  sentAnything_ = false;
}

std::string Snapshot::frame(const std::vector<forms::Form *> &known,
                            const std::vector<forms::Form *> &stack, const ShownBox *box,
                            bool full) {
  if (full || !sentAnything_) {
    // A whole frame on the same connection (after a refused input) need not carry the pictures
    // again: the page keeps them until it connects anew, and they are most of a frame's bytes.
    std::set<int> pictures = std::move(sentPictures_);
    forget();
    sentPictures_ = std::move(pictures);
  }
  full = full || !sentAnything_;
  std::string formsJson, pictures;
  std::set<const forms::Form *> showing;
  for (forms::Form *form : known) {
    if (!shown(*form) || !showing.insert(form).second)
      continue;
    const std::string fid = formId(*form);
    std::string header =
        "\"id\":" + quoted(fid) + ",\"name\":" + quoted(form->name()) +
        ",\"caption\":" + quoted(form->caption) + ",\"w\":" + number(form->width) +
        ",\"h\":" + number(form->height) + ",\"back\":" + colour(form->backColor) +
        ",\"border\":\"" + borderName(form->borderStyle) +
        "\",\"controlBox\":" + boolean(form->controlBox) +
        ",\"modal\":" + boolean(form->shownModal()) +
        ",\"maximized\":" + boolean(form->windowState == forms::WindowState::Maximized) +
        ",\"center\":\"" +
        (form->startUpPosition == forms::StartUpPosition::CenterOwner    ? "owner"
         : form->startUpPosition == forms::StartUpPosition::CenterScreen ? "screen"
                                                                         : "none") +
        "\",\"left\":" + number(form->left) + ",\"top\":" + number(form->top);
    std::string controls;
    std::vector<int> now;
    const auto &owned = form->controls();
    now.reserve(owned.size());
    // A form's controls keep their places until it is loaded again: the number found at the
    // same place last frame is checked, not looked up.
    std::vector<int> &byPlace = numbersByPlace_[form];
    byPlace.resize(owned.size());
    auto look = [&](const forms::Control &c, int n) {
      auto &sent = sentControls_[size_t(n)];
      const std::uint64_t print = fingerprint(c);
      sent.hidden = !c.visible;
      if (sent.json.empty() || sent.print != print) {
        std::string json = controlJson(c, pictures);
        sent.print = print;
        if (sent.json != json) {
          controls += (controls.empty() ? "\"c" : ",\"c") + std::to_string(n) + "\":" + json;
          sent.json = std::move(json);
        }
      }
    };
    // Most of the graph lines are hidden until their year: a control the page was last told is
    // hidden, and still is, cannot show a change, and is looked at whole once it is shown. The
    // page still uses a hidden control through the controls inside it or clipped by it, which
    // may come after it: those are looked at after the pass.
    std::vector<const forms::Control *> &named = referenced_;
    named.clear();
    std::vector<std::pair<const forms::Control *, int>> &passed = passedHidden_;
    passed.clear();
    for (size_t place = 0; place < owned.size(); ++place) {
      const forms::Control &c = *owned[place];
      if (c.kind() == forms::Kind::Timer)
        continue;
      for (const forms::Control *r : {static_cast<const forms::Control *>(c.container), c.clipTo})
        if (r && (named.empty() || named.back() != r))
          named.push_back(r);
      int n = byPlace[place];
      if (n == 0 || !names(controls_[size_t(n) - 1], c))
        n = byPlace[place] = controlNumber(c);
      now.push_back(n);
      if (sentControls_.size() <= size_t(n))
        sentControls_.resize(size_t(n) + 1);
      const auto &sent = sentControls_[size_t(n)];
      if (sent.hidden && !c.visible && !sent.json.empty())
        passed.emplace_back(&c, n);
      else
        look(c, n);
    }
    if (!passed.empty() && !named.empty()) {
      std::sort(named.begin(), named.end());
      for (const auto &[c, n] : passed)
        if (std::binary_search(named.begin(), named.end(), c))
          look(*c, n);
    }
    std::string removed;
    auto &before = sentControlsOfForm_[form];
    // Almost always the same controls in the same order; otherwise (a reload, a control made at
    // run time) the ids no longer there are gone from the page too.
    if (before != now) {
      std::vector<int> kept = now;
      std::sort(kept.begin(), kept.end());
      for (int n : before) {
        if (!std::binary_search(kept.begin(), kept.end(), n)) {
          removed += (removed.empty() ? "\"c" : ",\"c") + std::to_string(n) + "\"";
          sentControls_[size_t(n)] = {};
        }
      }
    }
    before = std::move(now);
    auto &sentHeader = sentHeaders_[form];
    if (sentHeader != header || !controls.empty() || !removed.empty()) {
      formsJson += (formsJson.empty() ? "{" : ",{") + header + ",\"controls\":{" + controls +
                   "},\"removed\":[" + removed + "]}";
      sentHeader = header;
    }
  }
  std::string closed;
  for (auto it = sentHeaders_.begin(); it != sentHeaders_.end();) {
    if (showing.count(it->first)) {
      ++it;
      continue;
    }
    closed += (closed.empty() ? "" : ",") + quoted(formId(*it->first));
    // Shown again later, the form is sent whole.
    for (int n : sentControlsOfForm_[it->first])
      sentControls_[size_t(n)] = {};
    sentControlsOfForm_.erase(it->first);
    it = sentHeaders_.erase(it);
  }
  std::string stackJson = "[";
  forms::Form *active = nullptr;
  for (forms::Form *form : stack) {
    if (!shown(*form))
      continue;
    stackJson += (stackJson.size() > 1 ? "," : "") + quoted(formId(*form));
    active = form;
  }
  stackJson += "]";
  const forms::Control *focus = active ? active->activeControl() : nullptr;
  const std::string focusJson = focus ? quoted(controlId(*focus)) : "null";
  std::string messageJson = "null";
  if (box) {
    const forms::MessageBox &b = box->box;
    messageJson = "{\"id\":" + std::to_string(box->id) + ",\"caption\":" + quoted(b.caption) +
                  ",\"text\":" + quoted(b.text) + ",\"buttons\":\"" +
                  (b.buttons == forms::Buttons::YesNo ? "yesno" : "ok") + "\",\"icon\":\"" +
                  iconName(b.icon) + "\"}";
  }
  if (!full && formsJson.empty() && closed.empty() && pictures.empty() && stackJson == sentStack_ &&
      focusJson == sentFocus_ && messageJson == sentMessage_)
    return {};
  sentStack_ = stackJson;
  sentFocus_ = focusJson;
  sentMessage_ = messageJson;
  sentAnything_ = true;
  return std::string("{\"t\":\"frame\",\"full\":") + boolean(full) +
         ",\"seq\":" + std::to_string(++seq_) + ",\"forms\":[" + formsJson + "],\"closed\":[" +
         closed + "],\"stack\":" + stackJson + ",\"focus\":" + focusJson +
         ",\"message\":" + messageJson + ",\"pictures\":{" + pictures + "}}";
}

} // namespace web
