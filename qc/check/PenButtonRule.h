#pragma once

#include <string>

#include "qc/check/ICheckRule.h"

// "pen lower button", "pen upper button": the barrel button is pressed and
// released while the pen is in proximity (the leaving report's bits are
// clear by definition and prove nothing). One held down throughout fails by
// name ("lower button never released").
class PenButtonRule final : public ICheckRule {
 public:
  enum class Button { Lower, Upper };
  explicit PenButtonRule(Button button) : m_button(button) {}
  void Begin(CheckSheet& sheet) override;
  void OnEvent(const CheckEvent& event) override;
  void Finish() override;

 private:
  Button m_button;
  CheckSheet* m_sheet = nullptr;
  int m_item = -1;
  bool m_pressed = false;
  bool m_released = false;
};
