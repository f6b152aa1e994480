#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <cstddef>
#include <functional>
#include <optional>

#include "qc/CanvasFonts.h"
#include "qc/ICanvas.h"
#include "qc/ShapeStamps.h"

// The canvas the window shows: a QImage with one painter kept open on it for
// the canvas's whole life (opening a painter per report would cost more than
// drawing the report). Owned and used by the GUI thread only.
//
// What a pen report draws takes quicker ways to the same pixels: solid
// rectangles are filled by writing the pixels (once where a fill covers the
// one before), and pen segments and dots
// that lie wholly inside the canvas are copied from stamps (ShapeStamps).
// Drawing::PainterOnly draws everything with the painter: the reference
// that tests and benchmarks hold the quick ways against.
class Canvas final : public ICanvas {
 public:
  enum class Drawing { Quick, PainterOnly };

  Canvas(int width, int height, CanvasFonts fonts, Drawing drawing = Drawing::Quick);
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
  const QImage* image() const override;

  std::size_t stampCount() const { return m_stamps.count(); }

 private:
  // A fill held back (quick drawing only): the pressure bar is filled white
  // and then partly orange for every report, and holding the first fill
  // until the next drawing lets the rows the second one covers be written
  // once. Written before anything else draws, and before the picture or the
  // dirty region is handed out.
  struct PendingFill {
    QRect rect;  // inside the picture, not empty
    QRgb pixel;
  };
  // What the last fills left in one rectangle, while nothing else has drawn
  // there: `pixel` everywhere but the rows `top` to `bottom` (none when top
  // > bottom), which hold `rowsPixel`. A fill and a second one over some of
  // its rows, repeated with other rows (the pressure bar as the pressure
  // changes), then writes only the rows that change.
  struct KnownFill {
    QRect rect;
    QRgb pixel = 0;
    int top = 0;
    int bottom = -1;
    QRgb rowsPixel = 0;
  };
  void markDirty(const QRect& rect);
  void WriteFill(const QRect& rect, QRgb pixel) const;
  void WriteRows(int left, int right, int top, int bottom, QRgb pixel) const;
  void Flush() const;
  // Something other than a fill draws within area: what is known there is
  // forgotten.
  void Touch(const QRect& area);

  QImage m_image;
  QPainter m_painter;
  CanvasFonts m_fonts;
  QFontMetrics m_metrics;
  QRect m_dirty;
  const Drawing m_drawing;
  // The image's pixels, the very ones the painter draws on (taken once the
  // painter is open, so that taking them detaches nothing).
  uchar* m_bits = nullptr;
  std::size_t m_bytesPerLine = 0;
  ShapeStamps m_stamps;
  mutable std::optional<PendingFill> m_pending;
  mutable std::optional<KnownFill> m_known;
};
