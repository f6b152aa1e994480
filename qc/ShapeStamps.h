#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

// Copies of the small shapes the canvas draws for every pen report (pen
// segments, dots). With antialiasing off, the pixels QPainter sets for a shape
// depend only on its size, direction, pen and colours, not on where it lies,
// as long as nothing clips it. So each shape is drawn once by QPainter into a
// small transparent picture (a stamp) and copied wherever it recurs: a copy
// costs a fraction of the painter's path stroking and filling, and the pixels
// are the painter's own (CanvasStampTest compares both on every shape the
// pen path uses).
//
// Owned and used by the canvas's thread only.
class ShapeStamps {
 public:
  explicit ShapeStamps(std::size_t maxBytes = kMaxBytes) : m_maxBytes(maxBytes) {}

  // Sets the painter up as the target's own painter is (render hints,
  // background mode: they change which pixels a pen sets) and draws the
  // shape with its anchor at the given point (the geometry moves, never the
  // painter: a transformed painter may take another way through the
  // rasterizer).
  using Paint = std::function<void(QPainter&, QPoint anchor)>;

  // Draws the shape whose anchor lands on `anchor` of the target (an RGB32
  // picture, pixels at `bits`, `bytesPerLine` apart, `area` its rectangle),
  // from its stamp. `key` names the shape (size, direction, pen, colours):
  // shapes with one key must be the same up to where they lie; `extent`
  // bounds what paint sets, relative to the anchor. False, with nothing
  // drawn, when the shape cannot be stamped there (it would be clipped, or
  // the painter's pixels did not stay inside extent or were not opaque): the
  // caller then draws it with its painter.
  bool Draw(uint64_t key, const QRect& extent, const Paint& paint, QPoint anchor, uchar* bits, std::size_t bytesPerLine,
            const QRect& area);

  std::size_t count() const { return m_stamps.size(); }
  // What the stamps hold now, as counted against the bound.
  std::size_t bytes() const { return m_bytes; }

  // All stamps together stay below this; when a new one would exceed it the
  // cache starts afresh. A fast tablet's short segments take a few hundred
  // KiB and never reach it; a slow tablet's long, ever different pressure
  // segments would fill any bound over a day, and miss often whatever it is
  // (bench/StampCacheBench.cpp: 4 MiB draws them some 15 % slower than 16
  // MiB did, still well within a slow tablet's pace).
  static constexpr std::size_t kMaxBytes = std::size_t{4} << 20;

 private:
  // The pixels the shape sets, as runs along its rows: a run's pixels are
  // `length` of the stamp's pixels from `first`. One block of pixels per
  // stamp rather than one per run: a pen's stroke makes hundreds of stamps
  // of a few short runs each, and a block per run cost more in the
  // allocator's overhead than in pixels.
  struct Run {
    int x = 0;  // relative to the anchor
    int y = 0;
    uint32_t first = 0;
    uint32_t length = 0;
  };
  struct Stamp {
    std::vector<Run> runs;
    std::vector<QRgb> pixels;
    bool usable = false;
  };
  const Stamp& Find(uint64_t key, const QRect& extent, const Paint& paint);

  std::unordered_map<uint64_t, Stamp> m_stamps;
  std::size_t m_bytes = 0;
  std::size_t m_maxBytes;
};
