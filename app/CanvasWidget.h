#pragma once

#include <QWidget>
#include <functional>

#include "qc/ICanvasView.h"

class QcScreen;

// The window's canvas area: exactly the client area below the menu bar and
// the toolbar. It shows the canvas 1:1 from its top-left corner and repaints
// only what was drawn since the last request (Qt coalesces the requests to
// the display's rate). GUI thread only.
class CanvasWidget final : public QWidget, public ICanvasView {
  Q_OBJECT

 public:
  explicit CanvasWidget(QWidget* parent = nullptr);

  void setScreen(QcScreen* screen) { m_screen = screen; }

  void ShowCanvas(const QRect& region) override;
  void PlaceCursor(QPoint canvasPoint) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QcScreen* m_screen = nullptr;
};
