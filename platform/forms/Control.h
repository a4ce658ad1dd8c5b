// A control of a form: its appearance, geometry in twips and event handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace forms {

class Form;

struct Colour {
  std::uint8_t r = 0; // red, 0..255
  std::uint8_t g = 0; // green
  std::uint8_t b = 0; // blue
  friend bool operator==(const Colour &, const Colour &) = default;
};
constexpr Colour rgb(int r, int g, int b) {
  return Colour{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
}
// A colour given as one number 0xBBGGRR, the way the window system writes colour values.
constexpr Colour colourValue(std::uint32_t v) {
  return rgb(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

namespace colours {
inline constexpr Colour black = rgb(0, 0, 0);
inline constexpr Colour white = rgb(255, 255, 255);
inline constexpr Colour red = rgb(255, 0, 0);
inline constexpr Colour green = colourValue(0xC000); // (0, 192, 0)
inline constexpr Colour yellow = rgb(255, 255, 0);
inline constexpr Colour blue = rgb(0, 0, 255);
inline constexpr Colour buttonFace = rgb(240, 240, 240);
inline constexpr Colour windowText = rgb(0, 0, 0);
inline constexpr Colour window = rgb(255, 255, 255);
inline constexpr Colour menuText = rgb(0, 0, 0);
inline constexpr Colour grey = rgb(128, 128, 128);
} // namespace colours

struct Font {
  std::string name = "MS Sans Serif"; // family as designed; the presenter maps it to a free font
  double size = 8.25;                 // points
  bool bold = false;
  bool italic = false;
};

enum class Kind {
  Label,
  TextBox,
  CommandButton,
  ComboBox,
  OptionButton,
  Frame,
  PictureBox,
  Line,
  Shape,
  Timer,
};

enum class Alignment { Left, Right, Center };

// A filled box drawn into a picture box; kept until the picture is cleared.
struct DrawnBox {
  double x1, y1, x2, y2; // twips inside the picture box
  Colour colour;
};

// Pixels of a loaded picture, 24-bit RGB rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb; // width * height * 3 bytes
  bool empty() const { return width == 0 || height == 0; }
};

// One control. Appearance is plain data that the presenter reads after every event; the
// properties whose change raises an event (text, list selection, option value) and the timer
// properties go through methods so that the event and the timer bookkeeping follow.
class Control {
public:
  Control(Form &form, Kind kind, std::string name, int index);
  Control(const Control &) = delete;
  Control &operator=(const Control &) = delete;

  Form &form() const { return *form_; }
  Kind kind() const { return kind_; }
  const std::string &name() const { return name_; }
  int index() const { return index_; } // -1 when the control is not part of a control array
  // "name" or "name(index)", for messages.
  std::string displayName() const;

  // Geometry in twips from the top-left of the form's client area (or of the container frame).
  double left = 0, top = 0, width = 0, height = 0;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0; // lines
  Control *container = nullptr;          // frame holding the control, if any
  const Control *clipTo = nullptr;       // lines: drawn only inside this control's box

  bool visible = true;
  bool enabled = true;
  bool tabStop = true;
  std::string caption; // labels, buttons, frames, option buttons
  std::string toolTip;
  Font font;
  Colour foreColor = colours::windowText;
  Colour backColor = colours::buttonFace;
  bool transparent = false; // labels: draw no background
  bool border = false;      // labels, text boxes, picture boxes: single fixed border
  Alignment alignment = Alignment::Left;
  bool wordWrap = true;

  // Text boxes.
  char passwordChar = 0; // shown instead of every character when non-zero
  int maxLength = 0;     // 0: no limit
  bool multiLine = false;
  bool verticalScrollBar = false;
  int selStart = 0;  // caret, in characters
  int selLength = 0; // selected characters after selStart

  // Lines and shapes.
  int borderWidth = 1; // pixels
  Colour borderColor = colours::black;
  bool filled = false; // shapes: fill with fillColor
  Colour fillColor = colours::black;

  // Picture boxes.
  Image picture;                 // the loaded picture, drawn at the top-left
  std::vector<DrawnBox> drawing; // persistent drawing on top of the picture
  bool autoRedraw = true;

  int zOrder = 0; // larger is in front

  // Event handlers; empty when the form handles no such event.
  std::function<void()> onClick;
  std::function<void()> onChange;
  std::function<void(int &keyAscii)> onKeyPress; // set keyAscii to 0 to discard the key
  std::function<void(bool &cancel)> onValidate;  // focus is about to leave the control
  std::function<void()> onGotFocus;
  std::function<void()> onTimer;

  // Text of text boxes and combo boxes. Setting a different text raises Change, as typing does.
  const std::string &text() const { return text_; }
  void setText(const std::string &text);
  // Select all of the text (SelStart 0, SelLength = length).
  void selectAll();

  // Combo box list.
  std::vector<std::string> items;
  int listIndex() const { return listIndex_; }
  // Selects an entry (its text becomes the box's text) and raises Click; -1 clears the selection.
  void setListIndex(int index);
  void addItem(const std::string &item) { items.push_back(item); }

  // Option buttons: true selects this one, clears the others of the same container, raises Click.
  bool value() const { return value_; }
  void setValue(bool value);

  // Timers: a timer fires every interval milliseconds while it is enabled and its interval is
  // above 0. Enabling it or changing its interval starts the count again.
  int interval() const { return interval_; }
  void setInterval(int ms);
  bool timerEnabled() const { return enabled; }
  void setTimerEnabled(bool on);
  std::uint64_t timerGeneration() const { return timerGeneration_; } // changes on every restart

  // Picture boxes.
  void clearDrawing() { drawing.clear(); }
  void fillBox(double x1, double y1, double x2, double y2, Colour c) {
    drawing.push_back({x1, y1, x2, y2, c});
  }

  // Brings the control to the front of the drawing order.
  void bringToFront();

private:
  Form *form_;
  Kind kind_;
  std::string name_;
  int index_;
  std::string text_;
  int listIndex_ = -1;
  bool value_ = false;
  int interval_ = 0;
  std::uint64_t timerGeneration_ = 0;
};

} // namespace forms
