/*
 * Draws recurring shapes by copying cached pixels. Draw refuses a shape that would be clipped,
 * then asks Find for its stamp. On the first request for a key, Find lets the caller's paint
 * function draw into a transparent image, checks the result and stores its non-transparent pixels
 * as runs. Shapes that fail the check are cached too, so later calls return false without painting
 * again.
 */
#include "qc/ShapeStamps.h"

#include <algorithm>

namespace {

// One pixel of margin around the extent: a shape that sets a pixel there
// reached outside what its caller expected, and is drawn by the painter.
constexpr int kMargin = 1;

bool BorderIsClear(const QImage& image) {
  const int w = image.width();
  const int h = image.height();
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    if (y == 0 || y == h - 1) {
      for (int x = 0; x < w; ++x) {
        if (qAlpha(row[x]) != 0) return false;
      }
    } else if (qAlpha(row[0]) != 0 || qAlpha(row[w - 1]) != 0) {
      return false;
    }
  }
  return true;
}

// Runs are copied over the target without blending, so a single half-transparent pixel makes the
// whole stamp unusable.
bool EveryPixelOpaqueOrClear(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int alpha = qAlpha(row[x]);
      if (alpha != 0 && alpha != 255) return false;
    }
  }
  return true;
}

}  // namespace

const ShapeStamps::Stamp& ShapeStamps::Find(uint64_t key, const QRect& extent, const Paint& paint) {
  if (const auto it = m_stamps.find(key); it != m_stamps.end()) {
    return it->second;
  }
  Stamp stamp;
  // For a 5 x 5 extent from (-2, -2), area is 7 x 7 from (-3, -3). Paint then gets the anchor (3,
  // 3), and adding area's corner to an image position gives it relative to the anchor.
  const QRect area = extent.adjusted(-kMargin, -kMargin, kMargin, kMargin);
  QImage image(area.size(), QImage::Format_ARGB32);
  std::size_t bytes = sizeof(Stamp);
  if (!image.isNull()) {
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      paint(painter, -area.topLeft());
    }
    stamp.usable = BorderIsClear(image) && EveryPixelOpaqueOrClear(image);
    for (int y = 0; stamp.usable && y < image.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width();) {
        if (qAlpha(row[x]) == 0) {
          ++x;
          continue;
        }
        const int start = x;
        while (x < image.width() && qAlpha(row[x]) != 0) ++x;
        stamp.runs.push_back(Run{area.left() + start, area.top() + y, static_cast<uint32_t>(stamp.pixels.size()),
                                 static_cast<uint32_t>(x - start)});
        stamp.pixels.insert(stamp.pixels.end(), row + start, row + x);
      }
    }
    stamp.runs.shrink_to_fit();
    stamp.pixels.shrink_to_fit();
    bytes += stamp.runs.capacity() * sizeof(Run) + stamp.pixels.capacity() * sizeof(QRgb);
  }
  // Clearing before the insertion keeps the returned reference valid; it lasts only until a later
  // Find clears the map.
  if (m_bytes + bytes > m_maxBytes) {
    m_stamps.clear();
    m_bytes = 0;
  }
  m_bytes += bytes;
  return m_stamps.emplace(key, std::move(stamp)).first->second;
}

bool ShapeStamps::Draw(uint64_t key, const QRect& extent, const Paint& paint, QPoint anchor, uchar* bits,
                       std::size_t bytesPerLine, const QRect& area) {
  if (!area.contains(extent.translated(anchor))) {
    return false;  // would be clipped
  }
  const Stamp& stamp = Find(key, extent, paint);
  if (!stamp.usable) {
    return false;
  }
  // Every run lies inside the extent (its margin is clear), so inside area.
  const QRgb* pixels = stamp.pixels.data();
  for (const Run& run : stamp.runs) {
    // bytesPerLine counts bytes, so the row is found before the cast to pixels. Anchor (100, 50)
    // and a run at (-2, 3) start at pixel 98 of row 53.
    auto* to = reinterpret_cast<QRgb*>(bits + static_cast<std::size_t>(anchor.y() + run.y) * bytesPerLine) +
               (anchor.x() + run.x);
    std::copy_n(pixels + run.first, run.length, to);
  }
  return true;
}
