// The questionnaire after a finished run: three open questions, all required, one row per
// answer in datQuestionnaire.
#pragma once

#include "platform/forms/Form.h"

#include <cstdint>

class Tasks1Form : public forms::Form {
public:
  Tasks1Form() : forms::Form("Tasks1") {}
  void Design() override;
  void Load() override;
  void Activate() override;

  // Writes the answer to question q + 1 (q is 0, 1 or 2).
  void recordAnswersForQuestions(std::int16_t q);

private:
  void Submit();
};

// The form is named Tasks1 like the system calls it.
Tasks1Form &Tasks1();
