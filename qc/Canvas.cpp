#include "qc/Canvas.h"

#include <QFontMetrics>
#include <QPen>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// QColor::fromRgb ignores the alpha of a QRgb: every colour is drawn opaque,
// and an RGB32 pixel holds it with alpha 255.
QRgb Opaque(QRgb color) {
  return color | 0xFF000000u;
}

// The painter's state for everything drawn on the canvas: aliased, and text
// opaque on white. The background mode also changes which pixels a pen sets.
void PreparePainter(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::TextAntialiasing, false);
  painter.setBackgroundMode(Qt::OpaqueMode);
  painter.setBackground(QBrush(Qt::white));
}

QPen LinePen(QRgb color, int penWidth) {
  QPen pen{QColor::fromRgb(color)};
  pen.setWidth(penWidth);
  pen.setCapStyle(penWidth > 1 ? Qt::RoundCap : Qt::FlatCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// The ellipse inside bounds: the pixels whose centres lie within the ellipse
// that touches the rectangle's four sides, those with a neighbour (left,
// right, above, below) outside it black, the others in fill. Nothing for an
// empty rectangle.
//
// Written here rather than taken from QPainter::drawEllipse: Qt strokes its
// outline along the rectangle's right and bottom edges, one pixel outside
// the rectangle, and lets fill pixels through the outline at the bottom; a
// dot two pixels wide came out as a plus. Each row of the figure is one run
// of pixels, so the figure is drawn as at most three rectangles a row.
void PaintEllipse(QPainter& painter, const QRect& bounds, QRgb fill) {
  const int w = bounds.width();
  const int h = bounds.height();
  if (w <= 0 || h <= 0) return;
  // Row j's run is i = (w - 1 - X) / 2 .. (w - 1 + X) / 2, where X is the
  // largest whole number of the parity of w - 1 with
  // X^2 h^2 + Y^2 w^2 <= w^2 h^2, Y = 2j + 1 - h (doubled offsets of pixel
  // centres from the rectangle's centre; whole numbers, compared exactly).
  std::vector<int> left(static_cast<std::size_t>(h));
  std::vector<int> right(static_cast<std::size_t>(h));
  const int64_t ww = int64_t{w} * w;
  const int64_t hh = int64_t{h} * h;
  for (int j = 0; j < h; ++j) {
    const int64_t y = 2 * j + 1 - h;
    const int64_t room = ww * hh - y * y * ww;  // >= X^2 h^2
    int x = w - 1;
    while (x > 1 && int64_t{x} * x * hh > room) x -= 2;
    if (int64_t{x} * x * hh > room) x = -1;  // none: an end row of a narrow, tall ellipse
    left[static_cast<std::size_t>(j)] = (w - 1 - x) / 2;
    right[static_cast<std::size_t>(j)] = (w - 1 + x) / 2;
  }
  const QColor black(Qt::black);
  const QColor inside = QColor::fromRgb(fill);
  for (int j = 0; j < h; ++j) {
    const auto row = static_cast<std::size_t>(j);
    const int l = left[row];
    const int r = right[row];
    if (l > r) continue;
    // Interior: inside, and so are the neighbours left and right (l + 1 ..
    // r - 1) and above and below (within those rows' runs).
    int il = l + 1;
    int ir = r - 1;
    if (j == 0 || j == h - 1) {
      ir = il - 1;
    } else {
      il = std::max({il, left[row - 1], left[row + 1]});
      ir = std::min({ir, right[row - 1], right[row + 1]});
    }
    const int y = bounds.top() + j;
    if (il > ir) {
      painter.fillRect(QRect(bounds.left() + l, y, r - l + 1, 1), black);
      continue;
    }
    painter.fillRect(QRect(bounds.left() + l, y, il - l, 1), black);
    painter.fillRect(QRect(bounds.left() + il, y, ir - il + 1, 1), inside);
    painter.fillRect(QRect(bounds.left() + ir + 1, y, r - ir, 1), black);
  }
}

// Stamp keys: the kind in the top bits, then what fixes the shape's pixels,
// twelve bits a field and the colour's 24 bits.
// Shapes larger than the fields allow are drawn by the painter.
constexpr int kMaxLineDelta = 127;  // |dx|, |dy|
constexpr int kMaxLineWidth = 255;
constexpr int kMaxEllipseSide = 255;

uint64_t LineKey(int dx, int dy, int penWidth, QRgb color) {
  return (uint64_t{1} << 60) | (static_cast<uint64_t>(dx + kMaxLineDelta) << 48) |
         (static_cast<uint64_t>(dy + kMaxLineDelta) << 36) | (static_cast<uint64_t>(penWidth) << 24) |
         (color & 0xFFFFFFu);
}

uint64_t EllipseKey(int width, int height, QRgb fill) {
  return (uint64_t{2} << 60) | (static_cast<uint64_t>(width) << 48) | (static_cast<uint64_t>(height) << 36) |
         (fill & 0xFFFFFFu);
}

}  // namespace

Canvas::Canvas(int width, int height, CanvasFonts fonts, Drawing drawing)
    : m_image(width, height, QImage::Format_RGB32),
      m_fonts(std::move(fonts)),
      m_metrics(m_fonts.panel),
      m_drawing(drawing) {
  m_image.fill(Qt::white);
  m_painter.begin(&m_image);
  PreparePainter(m_painter);
  selectFont(Font::Panel);
  m_bits = m_image.bits();
  m_bytesPerLine = static_cast<std::size_t>(m_image.bytesPerLine());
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

void Canvas::WriteRows(int left, int right, int top, int bottom, QRgb pixel) const {
  for (int y = top; y <= bottom; ++y) {
    auto* row = reinterpret_cast<QRgb*>(m_bits + static_cast<std::size_t>(y) * m_bytesPerLine);
    std::fill(row + left, row + right + 1, pixel);
  }
}

void Canvas::WriteFill(const QRect& rect, QRgb pixel) const {
  WriteRows(rect.left(), rect.right(), rect.top(), rect.bottom(), pixel);
  m_known = KnownFill{rect, pixel, 0, -1, 0};
}

void Canvas::Flush() const {
  if (m_pending) {
    WriteFill(m_pending->rect, m_pending->pixel);
    m_pending.reset();
  }
}

void Canvas::Touch(const QRect& area) {
  if (m_known && m_known->rect.intersects(area)) {
    m_known.reset();
  }
}

const QImage* Canvas::image() const {
  Flush();
  return &m_image;
}

void Canvas::fillRect(const QRect& rect, QRgb color) {
  // The painter fills exactly the pixels of a valid rectangle, clipped to
  // the picture; other rectangles are left to it.
  if (m_drawing == Drawing::Quick && rect.isValid() && m_bits != nullptr) {
    const QRect r = rect.intersected(m_image.rect());
    const QRgb pixel = Opaque(color);
    if (m_pending) {
      const QRect p = m_pending->rect;
      const QRgb under = m_pending->pixel;
      if (!r.isEmpty() && r.left() == p.left() && r.right() == p.right() && r.top() >= p.top() &&
          r.bottom() <= p.bottom()) {
        // The new fill covers rows r of the pending one p. When the picture
        // already holds p's pixel with some rows of this pixel (the same two
        // fills before, nothing drawn there since), only the rows that
        // change are written; else p's other rows and then r's.
        const bool known = m_known && m_known->rect == p && m_known->pixel == under &&
                           (m_known->top > m_known->bottom || m_known->rowsPixel == pixel);
        if (known) {
          const int oldTop = m_known->top;
          const int oldBottom = m_known->bottom;
          for (int y = r.top(); y <= r.bottom(); ++y) {
            if (y < oldTop || y > oldBottom) WriteRows(p.left(), p.right(), y, y, pixel);
          }
          for (int y = std::max(oldTop, p.top()); y <= std::min(oldBottom, p.bottom()); ++y) {
            if (y < r.top() || y > r.bottom()) WriteRows(p.left(), p.right(), y, y, under);
          }
        } else {
          WriteRows(p.left(), p.right(), p.top(), r.top() - 1, under);
          WriteRows(p.left(), p.right(), r.bottom() + 1, p.bottom(), under);
          WriteRows(p.left(), p.right(), r.top(), r.bottom(), pixel);
        }
        m_known = KnownFill{p, under, r.top(), r.bottom(), pixel};
        m_pending.reset();
        markDirty(rect);
        return;
      }
      Flush();
    }
    if (!r.isEmpty()) {
      m_pending = PendingFill{r, pixel};  // what is known stays true until it is written
    }
  } else {
    Flush();
    m_known.reset();
    m_painter.fillRect(rect, QColor::fromRgb(color));
  }
  markDirty(rect);
}

void Canvas::drawLine(QPoint from, QPoint to, QRgb color, int penWidth) {
  Flush();
  Touch(QRect(from, to).normalized().adjusted(-penWidth - 4, -penWidth - 4, penWidth + 4, penWidth + 4));
  const int margin = penWidth / 2 + 1;
  const QRect bounds = QRect(from, to).normalized().adjusted(-margin, -margin, margin, margin);
  const QPoint delta = to - from;
  bool stamped = false;
  if (m_drawing == Drawing::Quick && m_bits != nullptr && std::abs(delta.x()) <= kMaxLineDelta &&
      std::abs(delta.y()) <= kMaxLineDelta && penWidth >= 0 && penWidth <= kMaxLineWidth) {
    // What the painter sets stays within half the pen's width (and a pixel
    // for rounding) of the segment.
    const int reach = penWidth / 2 + 2;
    const QRect extent = QRect(QPoint(0, 0), delta).normalized().adjusted(-reach, -reach, reach, reach);
    stamped = m_stamps.Draw(
        LineKey(delta.x(), delta.y(), penWidth, color), extent,
        [&](QPainter& painter, QPoint anchor) {
          PreparePainter(painter);
          painter.setPen(LinePen(color, penWidth));
          painter.drawLine(anchor, anchor + delta);
        },
        from, m_bits, m_bytesPerLine, m_image.rect());
  }
  if (!stamped) {
    m_painter.setPen(LinePen(color, penWidth));
    m_painter.drawLine(from, to);
  }
  markDirty(bounds);
}

void Canvas::drawEllipse(const QRect& bounds, QRgb fill) {
  if (bounds.width() <= 0 || bounds.height() <= 0) {
    return;  // no pixel lies inside
  }
  Flush();
  Touch(bounds);
  bool stamped = false;
  if (m_drawing == Drawing::Quick && m_bits != nullptr && bounds.width() <= kMaxEllipseSide &&
      bounds.height() <= kMaxEllipseSide) {
    // The figure lies inside its rectangle.
    const QRect extent(QPoint(0, 0), bounds.size());
    const QPoint topLeft = bounds.topLeft();
    stamped = m_stamps.Draw(
        EllipseKey(bounds.width(), bounds.height(), fill), extent,
        [&](QPainter& painter, QPoint anchor) {
          PreparePainter(painter);
          PaintEllipse(painter, bounds.translated(anchor - topLeft), fill);
        },
        topLeft, m_bits, m_bytesPerLine, m_image.rect());
  }
  if (!stamped) {
    PaintEllipse(m_painter, bounds, fill);
  }
  markDirty(bounds);
}

void Canvas::selectFont(Font font) {
  m_painter.setFont(font == Font::Key ? m_fonts.key : m_fonts.panel);
  m_metrics = QFontMetrics(m_painter.font());
}

void Canvas::drawText(int x, int y, const QString& text, QRgb color) {
  // Line breaks are characters of the text here, not layout instructions.
  QString shown = text;
  shown.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
  Flush();
  m_known.reset();  // glyphs may reach beyond their cells
  m_painter.setPen(QColor::fromRgb(color));
  m_painter.drawText(x, y + m_metrics.ascent(), shown);
  markDirty(QRect(x, y, m_metrics.horizontalAdvance(shown) + 2, m_metrics.height() + 1));
}

QRect Canvas::takeDirty() {
  Flush();
  const QRect dirty = m_dirty;
  m_dirty = QRect();
  return dirty;
}
