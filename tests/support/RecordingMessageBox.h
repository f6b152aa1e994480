#pragma once

#include <QString>
#include <vector>

#include "app/IMessageBox.h"

// Remembers every message instead of showing it.
class RecordingMessageBox final : public IMessageBox {
 public:
  void Show(QWidget*, const QString& text) override { texts.push_back(text); }
  bool Ask(QWidget*, const QString& text, bool) override {
    texts.push_back(text);
    return answer;
  }
  std::vector<QString> texts;
  bool answer = true;  // what every question is answered
};
