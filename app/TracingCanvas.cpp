/*
 * Records the text first, then draws it with the same arguments.
 */
#include "app/TracingCanvas.h"

#include "app/Trace.h"

void TracingCanvas::drawText(int x, int y, const QString& text, QRgb color) {
  m_trace.Text(x, y, color, text);
  m_inner->drawText(x, y, text, color);
}
