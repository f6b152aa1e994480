#pragma once

#include <QPoint>
#include <QRect>

// Where the canvas is shown: the window's canvas area.
class ICanvasView {
 public:
  virtual ~ICanvasView() = default;
  // Shows the given region of the canvas (canvas coordinates); an empty
  // region asks for nothing.
  virtual void ShowCanvas(const QRect& region) = 0;
  // Places the system cursor over the given canvas point.
  virtual void PlaceCursor(QPoint canvasPoint) = 0;
};
