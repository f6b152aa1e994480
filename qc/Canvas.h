#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <functional>

#include "qc/CanvasFonts.h"
#include "qc/ICanvas.h"

// The canvas the window shows: a QImage with one painter kept open on it for
// the canvas's whole life (opening a painter per report would cost more than
// drawing the report). Owned and used by the GUI thread only.
class Canvas final : public ICanvas {
 public:
  Canvas(int width, int height, CanvasFonts fonts);
  ~Canvas() override;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int width() const override { return m_image.width(); }
  int height() const override { return m_image.height(); }
  void fillRect(const QRect& rect, QRgb color) override;
  void drawLine(QPoint from, QPoint to, QRgb color, int penWidth) override;
  void drawEllipse(const QRect& bounds, QRgb fill) override;
  void selectFont(Font font) override;
  void drawText(int x, int y, const QString& text, QRgb color) override;
  QRect takeDirty() override;
  const QImage* image() const override { return &m_image; }

 private:
  void markDirty(const QRect& rect);

  QImage m_image;
  QPainter m_painter;
  CanvasFonts m_fonts;
  QFontMetrics m_metrics;
  QRect m_dirty;
};
