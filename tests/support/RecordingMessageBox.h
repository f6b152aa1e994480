#pragma once

#include <QString>
#include <vector>

#include "app/IMessageBox.h"

// Remembers every message instead of showing it.
class RecordingMessageBox final : public IMessageBox {
 public:
  void Show(QWidget*, const QString& text) override { texts.push_back(text); }
  std::vector<QString> texts;
};
