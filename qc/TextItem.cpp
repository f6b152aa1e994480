/*
 * Prepares and draws labels: a text is picked by the process-wide language or formatted
 * printf-style, and the canvas draws it at the item's position.
 */
#include "qc/TextItem.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "qc/ICanvas.h"

void DrawTextItem(ICanvas& canvas, const TextItem& item) {
  canvas.drawText(item.x, item.y, item.text, item.color);
}

namespace {

// Written at start-up on the GUI thread; atomic, so a label drawn on any
// thread reads a whole value.
std::atomic<ScreenLanguage> g_screenLanguage{ScreenLanguage::English};

}  // namespace

void SetScreenLanguage(ScreenLanguage language) {
  // Relaxed order guarantees a whole value but orders no other memory around it.
  g_screenLanguage.store(language, std::memory_order_relaxed);
}

ScreenLanguage CurrentScreenLanguage() {
  return g_screenLanguage.load(std::memory_order_relaxed);
}

QString PickLanguageText(const QString& english, const QString& chinese) {
  return CurrentScreenLanguage() == ScreenLanguage::Chinese ? chinese : english;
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
  // vsnprintf returns the length the full text needs, which can exceed the buffer; the min keeps
  // to the 255 bytes it can hold before the terminator.
  return QString::fromUtf8(buffer, std::min<int>(written, static_cast<int>(sizeof buffer) - 1));
}
