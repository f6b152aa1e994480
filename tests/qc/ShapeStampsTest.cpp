// The stamp cache's memory stays within its bound however many different
// shapes come, and it goes on drawing, pixel for pixel as the painter does,
// after starting afresh.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdint>

#include "qc/ShapeStamps.h"

namespace {

TEST(ShapeStamps, StaysWithinItsBoundAndDrawsAsThePainterAfterStartingAfresh) {
  constexpr std::size_t kBound = 16 * 1024;
  ShapeStamps stamps(kBound);
  QImage stamped(400, 400, QImage::Format_RGB32);
  QImage painted(400, 400, QImage::Format_RGB32);
  stamped.fill(Qt::white);
  painted.fill(Qt::white);
  QPainter reference(&painted);
  reference.setRenderHint(QPainter::Antialiasing, false);

  std::size_t fewest = SIZE_MAX;  // stamps held after each draw
  std::size_t most = 0;
  int drawnFromStamps = 0;
  // 300 different segments (lengths and widths), each drawn twice.
  for (int i = 0; i < 600; ++i) {
    const int n = i % 300;
    const QPoint delta(n % 20, n / 20);
    const int width = 1 + n % 7;
    const QPoint from(20 + (i % 12) * 30, 20 + (i / 12 % 12) * 30);
    const int reach = width / 2 + 2;
    const QRect extent = QRect(QPoint(0, 0), delta).normalized().adjusted(-reach, -reach, reach, reach);
    const auto paint = [&](QPainter& painter, QPoint anchor) {
      painter.setRenderHint(QPainter::Antialiasing, false);
      // As the canvas draws pen segments.
      QPen pen(QBrush(Qt::black), width);
      pen.setCapStyle(width > 1 ? Qt::RoundCap : Qt::FlatCap);
      pen.setJoinStyle(Qt::RoundJoin);
      painter.setPen(pen);
      painter.drawLine(anchor, anchor + delta);
    };
    const uint64_t key = (static_cast<uint64_t>(n) << 8) | static_cast<uint64_t>(width);
    if (stamps.Draw(key, extent, paint, from, stamped.bits(), static_cast<std::size_t>(stamped.bytesPerLine()),
                    stamped.rect())) {
      ++drawnFromStamps;
    } else {
      QPainter direct(&stamped);
      paint(direct, from);
    }
    paint(reference, from);
    ASSERT_LE(stamps.bytes(), kBound) << "after draw " << i;
    if (i > 0) fewest = std::min(fewest, stamps.count());
    most = std::max(most, stamps.count());
  }
  reference.end();
  EXPECT_GT(drawnFromStamps, 500);  // the cache was used, not bypassed
  EXPECT_LT(fewest, most / 2);      // and it started afresh on the way
  EXPECT_EQ(stamped, painted);
}

}  // namespace
