/*
 * Wraps another canvas and forwards each call to it; only drawText does more, adding a trace
 * event. Sizes, the dirty area and the image are the inner canvas's own, so the wrapper holds no
 * drawing state.
 */
#pragma once

#include <memory>

#include "qc/ICanvas.h"

class Trace;

// A canvas that writes every text it draws to the trace, then draws it on the
// canvas it wraps.
class TracingCanvas final : public ICanvas {
 public:
  // Takes ownership of the inner canvas, which must not be null because the methods use it
  // unchecked.
  TracingCanvas(std::unique_ptr<ICanvas> inner, Trace& trace) : m_inner(std::move(inner)), m_trace(trace) {}

  int width() const override { return m_inner->width(); }
  int height() const override { return m_inner->height(); }
  void fillRect(const QRect& rect, QRgb color) override { m_inner->fillRect(rect, color); }
  void drawLine(QPoint from, QPoint to, QRgb color, int penWidth) override {
    m_inner->drawLine(from, to, color, penWidth);
  }
  void drawEllipse(const QRect& bounds, QRgb fill) override { m_inner->drawEllipse(bounds, fill); }
  void selectFont(Font font) override { m_inner->selectFont(font); }
  void drawText(int x, int y, const QString& text, QRgb color) override;
  QRect takeDirty() override { return m_inner->takeDirty(); }
  const QImage* image() const override { return m_inner->image(); }

 private:
  std::unique_ptr<ICanvas> m_inner;
  // Held by reference: the trace must outlive this canvas.
  Trace& m_trace;
};
