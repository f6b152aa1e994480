#include "qc/CanvasFonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>
#include <algorithm>

namespace {

// A font whose cells are `height` pixels high and, on average, `width`
// pixels wide, like a font made with an explicit cell width.
QFont MakeFont(const QString& family, int height, int width) {
  QFont font(family);
  font.setPixelSize(height);
  font.setWeight(QFont::Normal);
  font.setStyleStrategy(QFont::NoAntialias);
  const int natural = QFontMetrics(font).horizontalAdvance(QLatin1Char('0'));
  if (natural > 0 && natural != width) {
    font.setStretch(std::clamp(100 * width / natural, 1, 4000));
  }
  return font;
}

}  // namespace

QString CanvasFonts::HeiFamily() {
  const QStringList installed = QFontDatabase::families();
  for (const char* candidate :
       {"SimHei", "WenQuanYi Zen Hei Mono", "WenQuanYi Zen Hei", "Noto Sans Mono CJK SC", "Noto Sans CJK SC"}) {
    QString name = QString::fromLatin1(candidate);
    if (installed.contains(name, Qt::CaseInsensitive)) {
      return name;
    }
  }
  return {};
}

CanvasFonts CanvasFonts::Create() {
  const QString family = HeiFamily();
  return CanvasFonts{MakeFont(family, 20, 10), MakeFont(family, 40, 20)};
}
