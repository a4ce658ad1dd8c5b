// Fuzz target: the keyboard filters. Random keys (any code point, Backspace, Enter, Ctrl+X)
// and selections go to the decision boxes of the simulator, the age box of the details form
// and the login box; what each box holds must stay what its filter allows.
#include "engine/ExperimentSetup.h"
#include "database/Visit.h"
#include "display/YearCycle.h"
#include "platform/forms/Input.h"
#include "visit/frmNewSubject.h"
#include "platform/headless/HeadlessUi.h"
#include "platform/support/Utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool holds) {
  if (!holds)
    std::abort();
}

class DecisionBox : public forms::Form {
public:
  DecisionBox() : Form("frmKeys") {}
  forms::Control *box = nullptr;
  void Design() override {
    box = add(forms::Kind::TextBox, "txtUsrInflowVal");
    box->onKeyPress = [this](int &key) { txtDecision_KeyPress(*box, key); };
  }
};

bool only(const std::string &text, const char *allowed) {
  return text.find_first_not_of(allowed) == std::string::npos;
}

struct Reader {
  const std::uint8_t *p;
  std::size_t n;
  bool more() const { return n > 0; }
  std::uint8_t byte() {
    if (!n)
      return 0;
    --n;
    return *p++;
  }
  // Mostly ASCII keys, sometimes any code point.
  int key() {
    std::uint8_t b = byte();
    if (b < 0xF0)
      return b;
    return int((std::uint32_t(byte()) << 16 | std::uint32_t(byte()) << 8 | byte()) % 0x110000);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static headless::HeadlessUi ui;
  ui.unscripted = [](const forms::MessageBox &) { return forms::Answer::No; };
  Reader in{data, size};
  const bool tankMode = in.byte() & 1;
  Setup().graphicalMode = tankMode;
  CycleServices services;
  services.ConfirmExit = [] { return false; };
  services.Authenticate = [] { return false; };
  InstallYearCycle(TarnwellControls{}, services);

  DecisionBox decision;
  decision.load();
  frmNewSubject &details = FrmNewSubject();
  details.discard();
  details.load();
  forms::Control &age = *details.find("txtAge");
  struct Login : forms::Form {
    Login() : Form("frmLoginKeys") {}
    forms::Control *name = nullptr;
    void Design() override { name = add(forms::Kind::TextBox, "txtName"); }
  } loginForm;
  loginForm.load();
  forms::Control *name = loginForm.name;

  while (in.more()) {
    const std::uint8_t op = in.byte();
    forms::Control &target = op % 3 == 0 ? *decision.box : op % 3 == 1 ? age : *name;
    if (op & 0x80) {
      target.selStart = in.byte();
      target.selLength = in.byte() % 8;
      continue;
    }
    int key = in.key();
    if (&target == &age && key == forms::keys::Enter)
      continue; // Begin would write to the database
    forms::pressKey(target, key);
    require(utf8::valid(target.text()));
  }
  require(only(decision.box->text(), tankMode ? "./0123456789" : "/0123456789"));
  require(only(age.text(), "0123456789"));
  details.discard();
  return 0;
}
