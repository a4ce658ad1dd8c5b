// The participant details form: eight answers, all required, registered with the experimental
// condition when the participant begins.
#pragma once

#include "platform/forms/Form.h"

#include <array>
#include <string>

class frmNewSubject : public forms::Form {
public:
  frmNewSubject() : forms::Form("frmNewSubject") {}
  void Design() override;
  void Load() override;

  // True once Begin has registered the participant; readable after the form has closed.
  bool Cleared = false;

private:
  // One flag per answer: 0 age, 1 gender, 2 major, 3 education, 4 race, 5 country, 6 party,
  // 7 source of news.
  std::array<bool, 8> Completed{};

  // Whether a combo box holds an answer: a text of more than blanks other than its prompt.
  static bool isAnswer(const forms::Control &box, const std::string &prompt);
  // Whether every box holds an answer now (age 1 to 99, a gender, no prompt left).
  bool AllAnswered() const;
  // The text of the gender option chosen (as shown, in the visit's language); empty: none.
  std::string chosenGender() const;
  void answered(int index, bool given);
  void BeginRule();
  void AgeKeyPress(int &key);
  void Begin();
};

frmNewSubject &FrmNewSubject();
