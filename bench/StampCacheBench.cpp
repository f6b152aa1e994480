// How the bound of the canvas's stamp cache (ShapeStamps) trades memory for
// drawing time over a long day of strokes: a pen wandering at changing speed
// and pressure, so that pen segments of ever new lengths, directions and
// widths come, as over hours of checks. Beside it, in the same run, the
// painter drawing every segment itself (no cache at all).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "qc/ShapeStamps.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Segment {
  QPoint from;
  QPoint to;
  int width;
};

// A pen's path: speed and pressure drift as a hand's do; each report moves
// the pen by up to maxSpeed pixels (15: a fast stroke at 250 reports a
// second on a window-wide canvas; 2: the same hand at 2,000 a second), and
// its width (pressure / 256) ranges over 0..31.
std::vector<Segment> LongDay(std::size_t count, double maxSpeed) {
  std::mt19937 random(20261216);
  std::vector<Segment> path;
  path.reserve(count);
  QPoint at(kWidth / 2, kHeight / 2);
  double angle = 0;
  double speed = maxSpeed / 3;
  int pressure = 2000;
  for (std::size_t i = 0; i < count; ++i) {
    angle += std::uniform_real_distribution<double>(-0.3, 0.3)(random);
    speed =
        std::clamp(speed + std::uniform_real_distribution<double>(-1.0, 1.0)(random) * maxSpeed / 15, 0.0, maxSpeed);
    pressure = std::clamp(pressure + std::uniform_int_distribution<int>(-100, 100)(random), 0, 8191);
    QPoint next = at + QPoint(static_cast<int>(speed * std::cos(angle)), static_cast<int>(speed * std::sin(angle)));
    if (next.x() < 100 || next.x() > kWidth - 100 || next.y() < 100 || next.y() > kHeight - 100) {
      angle += 3.14159;  // turn back inside
      next = at;
    }
    path.push_back({at, next, pressure / 256});
    at = next;
  }
  return path;
}

const std::vector<Segment>& Path(int maxSpeed) {
  static const std::vector<Segment> fast = LongDay(400'000, 15);
  static const std::vector<Segment> slow = LongDay(400'000, 2);
  return maxSpeed > 2 ? fast : slow;
}

QPen SegmentPen(int width) {
  QPen pen{QColor(Qt::black)};
  pen.setWidth(width);
  pen.setCapStyle(width > 1 ? Qt::RoundCap : Qt::FlatCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// Arguments: the cache's bound in KiB, the path's speed (15 or 2).
void StampCacheBound(benchmark::State& state) {
  ShapeStamps stamps(static_cast<std::size_t>(state.range(0)) * 1024);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  const std::vector<Segment>& path = Path(static_cast<int>(state.range(1)));
  std::size_t i = 0;
  std::size_t largest = 0;
  uint64_t made = 0;  // stamps drawn anew: the cache's misses
  for (auto _ : state) {
    const Segment& s = path[i];
    i = (i + 1) % path.size();
    const QPoint delta = s.to - s.from;
    const int reach = s.width / 2 + 2;
    const QRect extent = QRect(QPoint(0, 0), delta).normalized().adjusted(-reach, -reach, reach, reach);
    const uint64_t key = (static_cast<uint64_t>(delta.x() + 127) << 48) |
                         (static_cast<uint64_t>(delta.y() + 127) << 36) | (static_cast<uint64_t>(s.width) << 24);
    const bool stamped = stamps.Draw(
        key, extent,
        [&](QPainter& p, QPoint anchor) {
          ++made;
          p.setRenderHint(QPainter::Antialiasing, false);
          p.setPen(SegmentPen(s.width));
          p.drawLine(anchor, anchor + delta);
        },
        s.from, image.bits(), static_cast<std::size_t>(image.bytesPerLine()), image.rect());
    if (!stamped) {
      painter.setPen(SegmentPen(s.width));
      painter.drawLine(s.from, s.to);
    }
    largest = std::max(largest, stamps.bytes());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cache_KiB"] = static_cast<double>(largest) / 1024.0;
  state.counters["stamps"] = static_cast<double>(stamps.count());
  state.counters["misses_%"] = 100.0 * static_cast<double>(made) / static_cast<double>(state.iterations());
}

// The reference: the painter draws every segment. Argument: the path's speed.
void StampCachePainterOnly(benchmark::State& state) {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const std::vector<Segment>& path = Path(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    const Segment& s = path[i];
    i = (i + 1) % path.size();
    painter.setPen(SegmentPen(s.width));
    painter.drawLine(s.from, s.to);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// A whole pass over the day's 400,000 segments per measurement, so that the
// cache meets as many new shapes as it would.
BENCHMARK(StampCachePainterOnly)->Arg(15)->Arg(2)->Iterations(400'000)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(StampCacheBound)
    ->ArgsProduct({{2048, 4096, 16384}, {15, 2}})
    ->Iterations(400'000)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
