#include "qc/TextItem.h"

#include <cstdarg>
#include <cstdio>

#include "qc/ICanvas.h"

void DrawTextItem(ICanvas& canvas, const TextItem& item) {
  canvas.drawText(item.x, item.y, item.text, item.color);
}

QString PickLanguageText(const QString& english, const QString& /*chinese*/) {
  return english;
}

QString FormatText(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (written < 0) {
    return {};
  }
  return QString::fromUtf8(buffer, std::min<int>(written, static_cast<int>(sizeof buffer) - 1));
}
