// What the page is shown: the forms model written as the `frame` messages of the browser
// channel, with the memory of what this connection has already been sent so that later frames
// carry only what changed.
#pragma once

#include "platform/forms/Form.h"
#include "platform/forms/Ui.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace web {

// A message box as the page sees it.
struct ShownBox {
  int id = 0;
  forms::MessageBox box;
};

class Snapshot {
public:
  // Ids stay the same for the life of the visit, across connections: a control keeps its id
  // over a reload of its form (it is found again by name and index).
  std::string formId(const forms::Form &form);
  std::string controlId(const forms::Control &control);
  forms::Form *formById(std::string_view id) const;
  forms::Control *controlById(std::string_view id) const;

  // The frame for the forms shown among `known`, `stack` (the last is active) and the message
  // box on top, if any. A full frame holds everything; otherwise only what changed since the
  // last frame, and an empty string when nothing did.
  std::string frame(const std::vector<forms::Form *> &known,
                    const std::vector<forms::Form *> &stack, const ShownBox *box, bool full);
  // A new connection: nothing has been sent on it yet, pictures included. (A whole frame asked
  // for on the same connection sends everything but the pictures the page has.)
  void forget();

private:
  struct ControlKey {
    forms::Form *form;
    std::string name;
    int index;
  };
  struct PictureCache {
    forms::Image image;
    int id = 0;
  };
  static bool names(const ControlKey &k, const forms::Control &c);
  int controlNumber(const forms::Control &c);
  std::string controlJson(const forms::Control &c, std::string &pictures);
  int pictureId(const forms::Control &c);

  std::map<const forms::Form *, int> formIds_;
  std::vector<forms::Form *> forms_;
  std::map<std::tuple<const forms::Form *, std::string, int>, int> controlIds_;
  std::vector<ControlKey> controls_;
  std::unordered_map<const forms::Control *, int> numberOf_;
  std::map<const forms::Form *, std::vector<int>> numbersByPlace_; // 0: not known yet
  // Scratch of a frame: the controls named as container or clip in the form in hand, and its
  // hidden controls left for after the pass.
  std::vector<const forms::Control *> referenced_;
  std::vector<std::pair<const forms::Control *, int>> passedHidden_;
  std::map<const forms::Control *, PictureCache> pictureOf_;
  std::map<int, std::string> pictureData_; // id -> data URL, encoded once
  int nextPicture_ = 0;

  // This connection's memory.
  struct SentControl {
    std::uint64_t print = 0; // the control's fingerprint when its JSON was last made
    bool hidden = false;     // and it was hidden then
    std::string json;
  };
  std::vector<SentControl> sentControls_; // by control number
  std::map<const forms::Form *, std::string> sentHeaders_;
  std::map<const forms::Form *, std::vector<int>> sentControlsOfForm_; // in the form's order
  std::set<int> sentPictures_;
  std::string sentStack_, sentFocus_, sentMessage_;
  bool sentAnything_ = false;
  std::uint64_t seq_ = 0;
};

} // namespace web
