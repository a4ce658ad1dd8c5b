// The questionnaire after a finished run: the open questions of the visit's language (three in
// the built-in English, at most five), all required, one row per answer in datQuestionnaire
// under the question's number.
#pragma once

#include "platform/forms/Form.h"

#include <cstddef>
#include <cstdint>

class Tasks1Form : public forms::Form {
public:
  Tasks1Form() : forms::Form("Tasks1") {}
  void Design() override;
  void Load() override;
  void Activate() override;

  // Writes the answer to question q + 1 (q counts from 0).
  void recordAnswersForQuestions(std::int16_t q);

private:
  size_t questionCount = 0; // as designed

  void Submit();
};

// The form is named Tasks1 like the system calls it.
Tasks1Form &Tasks1();
