/*
 * Copies the screen's canvas image to the widget pixel for pixel, or fills with white while there
 * is no screen or no image. ShowCanvas only queues a region; the copying happens later, in
 * paintEvent.
 */
#include "app/CanvasWidget.h"

#include <QCursor>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "qc/ICanvas.h"
#include "qc/QcScreen.h"

CanvasWidget::CanvasWidget(QWidget* parent) : QWidget(parent) {
  // Qt no longer clears the background before paintEvent, so that method has to paint the exposed
  // region itself, white included.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

void CanvasWidget::ShowCanvas(const QRect& region) {
  if (!region.isEmpty()) {
    update(region);
  }
}

void CanvasWidget::PlaceCursor(QPoint canvasPoint) {
  QCursor::setPos(mapToGlobal(canvasPoint));
}

void CanvasWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  ICanvas* canvas = m_screen != nullptr ? m_screen->canvas() : nullptr;
  const QImage* image = canvas != nullptr ? canvas->image() : nullptr;
  if (image == nullptr) {
    painter.fillRect(event->rect(), Qt::white);
    return;
  }
  for (const QRect& rect : event->region()) {
    painter.drawImage(rect.topLeft(), *image, rect);
  }
}

void CanvasWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_screen != nullptr) {
    m_screen->OnCanvasResized(event->size().width(), event->size().height());
  }
  update();
}
