/*
 * Averages the width of 52 letters, rounded to the nearest pixel, and keeps both bases above zero.
 */
#include "tools/DialogUnits.h"

#include <QFontMetrics>

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  m_baseX = std::max(1, (width / 26 + 1) / 2);
  m_baseY = std::max(1, metrics.height());
}
