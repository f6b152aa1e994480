#include "qc/Canvas.h"

#include <QFontMetrics>
#include <QPen>

Canvas::Canvas(int width, int height, CanvasFonts fonts)
    : m_image(width, height, QImage::Format_RGB32), m_fonts(std::move(fonts)), m_metrics(m_fonts.panel) {
  m_image.fill(Qt::white);
  m_painter.begin(&m_image);
  m_painter.setRenderHint(QPainter::Antialiasing, false);
  m_painter.setRenderHint(QPainter::TextAntialiasing, false);
  m_painter.setBackgroundMode(Qt::OpaqueMode);
  m_painter.setBackground(QBrush(Qt::white));
  selectFont(Font::Panel);
}

Canvas::~Canvas() {
  m_painter.end();
}

void Canvas::markDirty(const QRect& rect) {
  const QRect clipped = rect.intersected(m_image.rect());
  if (!clipped.isEmpty()) {
    m_dirty = m_dirty.united(clipped);
  }
}

void Canvas::fillRect(const QRect& rect, QRgb color) {
  m_painter.fillRect(rect, QColor::fromRgb(color));
  markDirty(rect);
}

void Canvas::drawLine(QPoint from, QPoint to, QRgb color, int penWidth) {
  QPen pen{QColor::fromRgb(color)};
  pen.setWidth(penWidth);
  pen.setCapStyle(penWidth > 1 ? Qt::RoundCap : Qt::FlatCap);
  pen.setJoinStyle(Qt::RoundJoin);
  m_painter.setPen(pen);
  m_painter.drawLine(from, to);
  const int margin = penWidth / 2 + 1;
  markDirty(QRect(from, to).normalized().adjusted(-margin, -margin, margin, margin));
}

void Canvas::drawEllipse(const QRect& bounds, QRgb fill) {
  m_painter.setPen(QPen(Qt::black, 1));
  m_painter.setBrush(QColor::fromRgb(fill));
  m_painter.drawEllipse(bounds);
  m_painter.setBrush(Qt::NoBrush);
  markDirty(bounds.adjusted(-1, -1, 1, 1));
}

void Canvas::selectFont(Font font) {
  m_painter.setFont(font == Font::Key ? m_fonts.key : m_fonts.panel);
  m_metrics = QFontMetrics(m_painter.font());
}

void Canvas::drawText(int x, int y, const QString& text, QRgb color) {
  // Line breaks are characters of the text here, not layout instructions.
  QString shown = text;
  shown.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
  m_painter.setPen(QColor::fromRgb(color));
  m_painter.drawText(x, y + m_metrics.ascent(), shown);
  markDirty(QRect(x, y, m_metrics.horizontalAdvance(shown) + 2, m_metrics.height() + 1));
}

QRect Canvas::takeDirty() {
  const QRect dirty = m_dirty;
  m_dirty = QRect();
  return dirty;
}
