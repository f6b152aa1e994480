#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QString>

// The off-screen picture everything on the QC screen is drawn into.
//
// It behaves like a drawing context that lives as long as the canvas: the
// selected font stays selected until another is selected, and text is drawn
// opaquely on white, so blanks erase what was under them. Rectangles are
// half-open (right and bottom edges excluded). The canvas remembers the
// region drawn since the last takeDirty(), so the window repaints only that.
//
// Two implementations: Canvas (a QImage, what the window shows) and the
// recording canvas of the tests.
class ICanvas {
 public:
  enum class Font { Panel, Key };

  virtual ~ICanvas() = default;

  virtual int width() const = 0;
  virtual int height() const = 0;

  virtual void fillRect(const QRect& rect, QRgb color) = 0;
  // A solid line of the given pen width (0 draws one pixel wide).
  virtual void drawLine(QPoint from, QPoint to, QRgb color, int penWidth) = 0;
  // An ellipse inside bounds, filled with fill and outlined with a black
  // one-pixel pen.
  virtual void drawEllipse(const QRect& bounds, QRgb fill) = 0;
  virtual void selectFont(Font font) = 0;
  // Text with its top-left corner at (x, y).
  virtual void drawText(int x, int y, const QString& text, QRgb color) = 0;

  // Region drawn since the last call; empty when nothing changed.
  virtual QRect takeDirty() = 0;
  // The picture, for showing and saving; null for canvases that keep none.
  virtual const QImage* image() const { return nullptr; }
};
