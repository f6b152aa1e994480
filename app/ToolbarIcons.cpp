/*
 * Paints each toolbar image on a transparent 16 x 16 pixmap and hands it back as an icon. A single
 * painter serves the whole switch, and each case sets the pen and brush that its shapes rely on,
 * so the order of those calls within a case matters. A command without a case leaves early with an
 * empty icon.
 */
#include "app/ToolbarIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/CommandIds.h"

namespace {

QColor Ink() {
  return QColor(40, 40, 40);
}

void Swatch(QPainter& p, const QColor& color) {
  p.setPen(QPen(Ink(), 1));
  p.setBrush(color);
  p.drawRect(2, 2, 11, 11);
}

}  // namespace

QIcon ToolbarIcon(int command) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing, true);
  switch (command) {
    case CommandId::kFullScreenButton: {  // four corners pointing outwards
      p.setPen(QPen(Ink(), 1.6));
      // Each entry is an open line of three points with the corner in the middle, so the two arms
      // stay unjoined at their ends.
      const QPolygonF corners[] = {{{1, 6}, {1, 1}, {6, 1}},
                                   {{10, 1}, {15, 1}, {15, 6}},
                                   {{15, 10}, {15, 15}, {10, 15}},
                                   {{6, 15}, {1, 15}, {1, 10}}};
      for (const auto& c : corners) p.drawPolyline(c);
      break;
    }
    case CommandId::kBrushDots:  // dots growing with pressure
      p.setPen(Qt::NoPen);
      p.setBrush(Ink());
      // The two figures after the centre are radii: the dots are 2.4, 4 and 6 pixels wide.
      p.drawEllipse(QPointF(3, 12), 1.2, 1.2);
      p.drawEllipse(QPointF(7, 8), 2, 2);
      p.drawEllipse(QPointF(12, 4), 3, 3);
      break;
    case CommandId::kBrushFixed:  // a line of one width
      p.setPen(QPen(Ink(), 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(2, 13), QPointF(14, 3));
      break;
    case CommandId::kBrushPressure: {  // a stroke swelling and thinning
      QPainterPath path;
      path.moveTo(1, 14);
      // One curve runs out to (15, 2) and the next comes back to (1, 14) by other control points;
      // the area between them is the stroke's varying width.
      path.cubicTo(5, 4, 9, 14, 15, 2);
      path.cubicTo(8, 9, 7, 2, 1, 14);
      p.setPen(Qt::NoPen);
      p.setBrush(Ink());
      p.drawPath(path);
      // The outline keeps the stroke visible where the two curves nearly meet and the fill has
      // almost no width.
      p.setPen(QPen(Ink(), 1));
      p.setBrush(Qt::NoBrush);
      p.drawPath(path);
      break;
    }
    case CommandId::kColorRed:
      Swatch(p, QColor(255, 0, 0));
      break;
    case CommandId::kColorGreen:
      Swatch(p, QColor(0, 255, 0));
      break;
    case CommandId::kColorBlue:
      Swatch(p, QColor(0, 0, 255));
      break;
    case CommandId::kClear: {  // an eraser
      // Moves the origin to the centre of the pixmap first, so that the rotation turns about the
      // middle. The rectangles below are in these turned coordinates and meet at x = 2.
      p.translate(8, 8);
      p.rotate(-35);
      p.setPen(QPen(Ink(), 1));
      p.setBrush(QColor(240, 150, 170));
      p.drawRoundedRect(QRectF(-6, -3.5, 8, 7), 1, 1);
      p.setBrush(Qt::white);
      p.drawRoundedRect(QRectF(2, -3.5, 5, 7), 1, 1);
      break;
    }
    case CommandId::kToggleTouch: {  // a fingertip on the surface
      p.setPen(QPen(Ink(), 1));
      p.setBrush(QColor(250, 215, 170));
      p.drawRoundedRect(QRectF(5, 1, 6, 11), 3, 3);
      p.setPen(QPen(QColor(0, 120, 215), 1.2));
      p.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so this
      // is the upper half of the ellipse.
      p.drawArc(QRectF(2, 10, 12, 5), 0, 180 * 16);
      break;
    }
    case CommandId::kEndCheck: {  // a finish flag on its pole
      p.setPen(QPen(Ink(), 1.4));
      p.drawLine(QPointF(3, 1), QPointF(3, 15));
      p.setPen(Qt::NoPen);
      for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
          // Squares whose row and column add up to an even number are dark. The flag spans x 4 to
          // 15 (4 x 2.75) and y 2 to 9.5 (3 x 2.5).
          p.setBrush((row + column) % 2 == 0 ? Ink() : QColor(Qt::white));
          p.drawRect(QRectF(4 + column * 2.75, 2 + row * 2.5, 2.75, 2.5));
        }
      }
      break;
    }
    case CommandId::kCheckAgain: {  // a circular arrow: round once more
      p.setPen(QPen(Ink(), 1.6));
      // Starts at 100 degrees and sweeps 290 to end at 30, which leaves a gap of 70 degrees at the
      // upper right for the arrowhead.
      p.drawArc(QRectF(2.5, 2.5, 11, 11), 100 * 16, 290 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(Ink());
      p.drawPolygon(QPolygonF({QPointF(6.5, 0.5), QPointF(10.5, 3), QPointF(6.5, 5.5)}));
      break;
    }
    case CommandId::kFoldChecklist: {  // two chevrons towards the edge: fold away
      p.setPen(QPen(Ink(), 1.6));
      p.drawPolyline(QPolygonF({QPointF(3, 3), QPointF(8, 8), QPointF(3, 13)}));
      p.drawPolyline(QPolygonF({QPointF(8, 3), QPointF(13, 8), QPointF(8, 13)}));
      break;
    }
    default:
      return {};
  }
  // Painting ends before the pixmap is copied into the icon, so no painter is active on it by
  // then.
  p.end();
  return QIcon(pixmap);
}
