// A form: a window of the program with its controls, life cycle and events.
#pragma once

#include "platform/forms/Control.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace forms {

enum class BorderStyle { None, FixedSingle, Sizable, FixedDialog, FixedToolWindow };
enum class StartUpPosition { Manual, CenterOwner, CenterScreen };
enum class WindowState { Normal, Maximized };
enum class Modality { Modeless, Modal };
// Why a form is asked to close.
enum class UnloadMode { FormControlMenu, FromCode, AppWindows };

class Form {
public:
  explicit Form(std::string name);
  virtual ~Form();
  Form(const Form &) = delete;
  Form &operator=(const Form &) = delete;

  const std::string &name() const { return name_; }

  std::string caption;
  double width = 4800, height = 3600; // outer size in twips
  BorderStyle borderStyle = BorderStyle::Sizable;
  bool controlBox = true;
  bool minButton = true, maxButton = true;
  bool movable = true;
  bool showInTaskbar = true;
  StartUpPosition startUpPosition = StartUpPosition::Manual;
  WindowState windowState = WindowState::Normal;
  Colour backColor = colours::buttonFace;
  Font font;
  Control *defaultButton = nullptr; // pressed by Enter
  double left = 0, top = 0;         // position on the screen, twips

  // Life cycle. load() builds the controls afresh from Design() and raises Load; show() loads
  // first. The controls of an unloaded form stay readable until it is loaded again. A modal show
  // returns when the form is hidden or unloaded. unload() raises QueryUnload (which may cancel) and
  // Unload.
  void load();
  void show(Modality modality = Modality::Modeless);
  void hide();
  // Returns false when a QueryUnload handler cancelled.
  bool unload(UnloadMode mode = UnloadMode::FromCode);
  // Asks the form to close the way the window's close button does: QueryUnload may refuse.
  bool requestClose() { return unload(UnloadMode::FormControlMenu); }
  // Unloads without asking the form (the program is ending).
  void discard();

  bool loaded() const { return loaded_; }
  bool visible() const { return visible_; }
  bool shownModal() const { return modal_; }

  // Focus. setFocus raises Validate on the control that loses it (which may keep it), then
  // GotFocus on the new one. Returns false when the move was refused.
  bool setFocus(Control *control);
  Control *activeControl() const { return activeControl_; }

  // Controls.
  Control *add(Kind kind, const std::string &name, int index = -1);
  // Creates a control at run time under the given name; it starts hidden.
  Control *createControl(Kind kind, const std::string &name);
  Control *find(const std::string &name, int index = -1) const;
  // The control a form's own code names: one it designed, so a missing one is a fault in the
  // program, reported with the form's and the control's names before the program stops.
  Control &control(const std::string &name, int index = -1) const;
  const std::vector<std::unique_ptr<Control>> &controls() const { return controls_; }
  // The timers among the controls, in the order they were added. Asked on every pass of a
  // backend's loop, so kept as controls are added rather than looked for among thousands.
  const std::vector<Control *> &timers() const;
  int nextZ() { return ++zCounter_; }

  // Creates the controls with their design-time properties; called by every load.
  virtual void Design() {}

  // Events, overridden by each form.
  virtual void Load() {}
  virtual void Activate() {}
  // The default refuses a close request on a form without a control box: the person may only
  // leave such a form through its own buttons, so the visit keeps its order.
  virtual void QueryUnload(bool &cancel, UnloadMode mode) {
    if (mode != UnloadMode::FromCode && !controlBox)
      cancel = true;
  }
  virtual void Unload() {}

  // For the backends: marks the form shown or hidden without raising events.
  void setVisibleState(bool visible, bool modal) {
    visible_ = visible;
    modal_ = modal && visible;
  }
  void clearFocus() { activeControl_ = nullptr; }

private:
  std::string name_;
  std::vector<std::unique_ptr<Control>> controls_;
  std::map<std::pair<std::string, int>, Control *> byName_;
  std::vector<Control *> timers_;
  Control *activeControl_ = nullptr;
  bool loaded_ = false;
  bool visible_ = false;
  bool modal_ = false;
  int zCounter_ = 0;
};

} // namespace forms
