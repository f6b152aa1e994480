/*
 * Turns a check's figures into three stacked pictures: a histogram of report intervals, a pen
 * pressure bar and a map of the active area. PaintCheckPictures divides the rectangle and hands
 * each part on; without a golden model it writes one line of text instead. Each painting function
 * leaves the painter's state as it found it, so none depends on another having run. The geometry
 * sits in functions that paint nothing and work only from the rectangle and the data. The widget
 * keeps the last data shown and asks for a repaint only when it changes.
 */
#include "app/CheckPictures.h"

#include <QFont>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr int kTitleHeight = 16;
constexpr int kAxisHeight = 14;
constexpr int kMargin = 4;
// The histogram's slots: the buckets, one empty slot, then the overflow bar
// two slots wide.
constexpr int kSlots = CheckPictureData::kBuckets + 3;
// A corner target is drawn at least this big, so a small share stays visible.
constexpr int kMinTargetPixels = 7;

QString Ms(double ns) {
  return QString::number(ns / 1e6, 'f', 2) + QStringLiteral(" ms");
}

// Drawing is pixel-exact (no antialiasing) for crisp small pictures; the
// text keeps its own antialiasing.
void Prepare(QPainter& painter) {
  // Changes the painter's hints and font for good, so callers save the painter first and restore
  // it afterwards.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  QFont font = painter.font();
  font.setPixelSize(11);
  painter.setFont(font);
}

void Title(QPainter& painter, const QRect& rect, const QString& text) {
  painter.setPen(CheckPictureColor::kText);
  painter.drawText(QRect(rect.left() + kMargin, rect.top(), rect.width() - 2 * kMargin, kTitleHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, text);
}

void VerticalLine(QPainter& painter, int x, int top, int bottom, const QColor& colour) {
  // Covers the columns x - 1 and x; the + 1 includes the bottom row.
  painter.fillRect(QRect(x - 1, top, 2, bottom - top + 1), colour);
}

}  // namespace

// The area map gets whatever the other two leave, including what integer division drops. A height
// of 260 gives 104 for the histogram, 41 for the pressure bar and 115 for the map; at 300 the
// pressure bar stops at its cap of 44.
CheckPictureLayout LayOutCheckPictures(const QRect& rect) {
  CheckPictureLayout layout;
  const int histogram = rect.height() * 40 / 100;
  const int pressure = std::min(rect.height() * 16 / 100, 44);
  layout.histogram = QRect(rect.left(), rect.top(), rect.width(), histogram);
  layout.pressure = QRect(rect.left(), layout.histogram.bottom() + 1, rect.width(), pressure);
  layout.area =
      QRect(rect.left(), layout.pressure.bottom() + 1, rect.width(), rect.bottom() - layout.pressure.bottom());
  return layout;
}

void PaintCheckPictures(QPainter& painter, const QRect& rect, const CheckPictureData& data) {
  painter.save();
  Prepare(painter);
  painter.fillRect(rect, CheckPictureColor::kBackground);
  if (!data.hasModel) {
    Title(painter, rect, QStringLiteral("no golden model: nothing to draw against"));
    painter.restore();
    return;
  }
  painter.restore();
  const CheckPictureLayout layout = LayOutCheckPictures(rect);
  PaintIntervalHistogram(painter, layout.histogram, data);
  PaintPressureBar(painter, layout.pressure, data);
  PaintAreaMap(painter, layout.area, data);
}

QRect HistogramPlot(const QRect& rect) {
  return rect.adjusted(kMargin, kTitleHeight, -kMargin, -kAxisHeight);
}

// Maps an interval to a pixel column. With slots 10 pixels wide and buckets of 250000 ns, 1000000
// ns is 4 buckets and lands 40 pixels right of the plot's left edge. The cap at kSlots keeps a
// very long interval from running past the plot, and a bucket width of zero never reaches the
// division.
int HistogramX(const QRect& plot, const CheckPictureData& data, double ns) {
  if (data.bucketNs <= 0) return plot.left();
  const double slot = static_cast<double>(plot.width()) / kSlots;
  const double buckets = ns / static_cast<double>(data.bucketNs);
  return plot.left() + static_cast<int>(std::lround(std::min(buckets, double{kSlots}) * slot));
}

void PaintIntervalHistogram(QPainter& painter, const QRect& rect, const CheckPictureData& data) {
  painter.save();
  Prepare(painter);
  painter.fillRect(rect, CheckPictureColor::kBackground);
  const TimingFigures& t = data.timing;
  const double medianNs = static_cast<double>(t.medianNs);
  // The limit moves with the unit's own median: a factor of 1.5 and a median of 4 ms give 6 ms.
  const double p99LimitNs = data.p99Factor * medianNs;
  const double gapLimitNs = data.maxGapMs * 1e6;
  Title(painter, rect,
        data.bucketNs > 0 ? QStringLiteral("intervals: median %1, p99 %2 (limit %3)")
                                .arg(Ms(medianNs), Ms(static_cast<double>(t.p99Ns)), Ms(p99LimitNs))
                          : QStringLiteral("report intervals: none measured yet"));
  const QRect plot = HistogramPlot(rect);
  painter.setPen(CheckPictureColor::kFrame);
  painter.drawLine(plot.bottomLeft(), plot.bottomRight());
  // Without a bucket width there is no scale, and below 4 pixels no room for bars; the title and
  // the base line remain.
  if (data.bucketNs <= 0 || plot.height() < 4) {
    painter.restore();
    return;
  }
  // Counts on a logarithmic scale: a single late report beside thousands on
  // time still shows.
  uint64_t most = data.overflow;
  // The overflow count takes part in the maximum, so its bar shares one scale with the buckets.
  for (const uint64_t n : data.buckets) most = std::max(most, n);
  const double top = std::log1p(static_cast<double>(most));
  // With a largest count of 999 and a plot 100 pixels high, a count of 9 gets ln(10) / ln(1000) *
  // 99 = 33 pixels. Any count above zero gets at least 1. Zero returns early, which also avoids
  // dividing by a top of 0 when all counts are zero.
  const auto height = [&](uint64_t n) {
    return n == 0
               ? 0
               : std::max(
                     1, static_cast<int>(std::lround(std::log1p(static_cast<double>(n)) / top * (plot.height() - 1))));
  };
  const auto bar = [&](int fromX, int toX, uint64_t n, const QColor& colour) {
    const int h = height(n);
    // toX is exclusive and one more pixel is left as a gap: from 40 to 50 the bar is 9 wide. It
    // ends just above plot.bottom(), so the base line stays visible.
    if (h > 0) painter.fillRect(QRect(fromX, plot.bottom() - h, std::max(1, toX - fromX - 1), h), colour);
  };
  const double bucket = static_cast<double>(data.bucketNs);
  for (int i = 0; i < CheckPictureData::kBuckets; ++i) {
    // Both edges come from HistogramX, so a bar ends where the next begins and rounding does not
    // add up across the plot.
    bar(HistogramX(plot, data, i * bucket), HistogramX(plot, data, (i + 1) * bucket),
        data.buckets[static_cast<std::size_t>(i)], CheckPictureColor::kBars);
  }
  const double end = CheckPictureData::kBuckets * bucket;
  // One slot past the end of the scale, which leaves the empty slot between the buckets and the
  // overflow bar.
  const int overflowLeft = HistogramX(plot, data, end + bucket);
  // The overflow bar in the limit's colour when it holds a gap over the limit.
  const bool gapOver = static_cast<double>(data.timing.maxNs) > gapLimitNs && gapLimitNs >= end;
  // A limit inside the scale has its own line below, so this bar changes colour only when the
  // limit lies at or beyond the scale's end.
  bar(overflowLeft, plot.right() + 1, data.overflow, gapOver ? CheckPictureColor::kLimit : CheckPictureColor::kBars);

  // The limits and the median over the bars.
  if (p99LimitNs < end)
    VerticalLine(painter, HistogramX(plot, data, p99LimitNs), plot.top(), plot.bottom(), CheckPictureColor::kLimit);
  // A limit off the scale gets no line, since it would fall in the empty slot or on the overflow
  // bar, where positions no longer stand for times.
  if (gapLimitNs < end)
    VerticalLine(painter, HistogramX(plot, data, gapLimitNs), plot.top(), plot.bottom(), CheckPictureColor::kLimit);
  VerticalLine(painter, HistogramX(plot, data, medianNs), plot.top(), plot.bottom(), CheckPictureColor::kMedian);

  painter.setPen(CheckPictureColor::kText);
  const QRect axis(plot.left(), plot.bottom() + 1, plot.width(), kAxisHeight - 1);
  painter.drawText(axis, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("0"));
  painter.drawText(QRect(plot.left(), axis.top(), overflowLeft - plot.left() - 2, axis.height()),
                   Qt::AlignRight | Qt::AlignVCenter, Ms(end));
  painter.drawText(QRect(overflowLeft, axis.top(), plot.right() - overflowLeft + 1, axis.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QStringLiteral(">"));
  if (gapLimitNs >= end) {
    // The gap limit off the scale: named over the bar that would hold it.
    painter.setPen(CheckPictureColor::kLimit);
    painter.drawText(QRect(plot.left(), plot.top(), plot.width(), kAxisHeight), Qt::AlignRight | Qt::AlignTop,
                     QStringLiteral("gap limit %1").arg(Ms(gapLimitNs)));
  }
  painter.restore();
}

QRect PressureTrack(const QRect& rect) {
  // Between 4 and 18 pixels: a part 41 high leaves 21 and gets 18, one 30 high gets 10, and a very
  // low one still gets 4.
  const int height = std::max(4, std::min(rect.height() - kTitleHeight - kMargin, 18));
  return {rect.left() + kMargin, rect.top() + kTitleHeight, rect.width() - 2 * kMargin, height};
}

void PaintPressureBar(QPainter& painter, const QRect& rect, const CheckPictureData& data) {
  painter.save();
  Prepare(painter);
  painter.fillRect(rect, CheckPictureColor::kBackground);
  Title(painter, rect,
        QStringLiteral("pen pressure: peak %1 of %2, needs %3")
            .arg(data.peakPressure)
            .arg(data.maxPressure)
            .arg(data.neededPressure));
  const QRect track = PressureTrack(rect);
  if (data.maxPressure > 0) {
    const double scale = static_cast<double>(track.width()) / data.maxPressure;
    // Clamped for drawing only; the title shows the peak as it came. On a track 200 pixels wide, a
    // peak of 2000 of 8000 fills 50.
    const int peak = static_cast<int>(std::lround(std::clamp<double>(data.peakPressure, 0, data.maxPressure) * scale));
    const bool enough = data.peakPressure >= data.neededPressure;
    if (peak > 0) {
      painter.fillRect(QRect(track.left(), track.top(), peak, track.height()),
                       enough ? CheckPictureColor::kReached : CheckPictureColor::kShort);
    }
    painter.setPen(CheckPictureColor::kFrame);
    painter.setBrush(Qt::NoBrush);
    // drawRect's one-pixel outline reaches a pixel past the rectangle's width and height, hence
    // the - 1.
    painter.drawRect(track.adjusted(0, 0, -1, -1));
    const int needed = track.left() + static_cast<int>(std::lround(data.neededPressure * scale));
    // A needed pressure equal to the maximum maps to one pixel past the track, so it is held at
    // the right edge.
    VerticalLine(painter, std::min(needed, track.right()), track.top() - 2, track.bottom() + 2,
                 CheckPictureColor::kLimit);
  }
  painter.restore();
}

// Fits to the width first and to the height if that is too tall. A room of 292 by 95 and an area
// of 16000 by 10000 give 152 by 95, moved 70 pixels right; any spare height stays below.
QRect AreaPlot(const QRect& rect, const CheckPictureData& data) {
  const QRect room = rect.adjusted(kMargin, kTitleHeight, -kMargin, -kMargin);
  const CornerTargets& c = data.corners;
  if (c.maxX == 0 || c.maxY == 0 || room.width() < 2 || room.height() < 2) return room;
  // The active area's shape kept, centred.
  const double aspect = static_cast<double>(c.maxX) / c.maxY;
  int width = room.width();
  int height = static_cast<int>(std::lround(width / aspect));
  if (height > room.height()) {
    height = room.height();
    width = static_cast<int>(std::lround(height * aspect));
  }
  return {room.left() + (room.width() - width) / 2, room.top(), width, height};
}

// Corners run clockwise from the top left: 0 top left, 1 top right, 2 bottom right, 3 bottom left.
// On a plot 152 wide, a target of 1600 out of 16000 is 15 pixels wide; one of 500 would be 5 and
// is raised to 7.
QRect CornerTargetRect(const QRect& plot, const CheckPictureData& data, int corner) {
  const CornerTargets& c = data.corners;
  if (c.maxX == 0 || c.maxY == 0) return {};
  const int w =
      std::max(kMinTargetPixels, static_cast<int>(std::lround(static_cast<double>(c.cornerX) / c.maxX * plot.width())));
  const int h = std::max(kMinTargetPixels,
                         static_cast<int>(std::lround(static_cast<double>(c.cornerY) / c.maxY * plot.height())));
  const bool right = corner == 1 || corner == 2;
  const bool bottom = corner == 2 || corner == 3;
  return {right ? plot.right() - w + 1 : plot.left(), bottom ? plot.bottom() - h + 1 : plot.top(), w, h};
}

void PaintAreaMap(QPainter& painter, const QRect& rect, const CheckPictureData& data) {
  painter.save();
  Prepare(painter);
  painter.fillRect(rect, CheckPictureColor::kBackground);
  // Only the low four bits count, one per corner, so the title never exceeds 4; a mask of binary
  // 1011 gives 3.
  const int reached = std::popcount(data.cornersReached & 0xFu);
  Title(painter, rect, QStringLiteral("pen over the active area: %1 of 4 corners").arg(reached));
  const QRect plot = AreaPlot(rect, data);
  if (data.corners.maxX == 0 || data.corners.maxY == 0) {
    painter.restore();
    return;
  }
  // Where the pen went: each visited cell of the grid.
  const auto edgeX = [&](int column) { return plot.left() + column * plot.width() / CheckPictureData::kGridColumns; };
  // Multiplying before the integer division spreads the leftover pixels over the rows instead of
  // leaving them all at the end.
  const auto edgeY = [&](int row) { return plot.top() + row * plot.height() / CheckPictureData::kGridRows; };
  for (int row = 0; row < CheckPictureData::kGridRows; ++row) {
    for (int column = 0; column < CheckPictureData::kGridColumns; ++column) {
      if (data.visited(column, row)) {
        // Each cell stops one pixel before the next cell's edge, so neighbours meet without a gap
        // or an overlap.
        painter.fillRect(QRect(QPoint(edgeX(column), edgeY(row)), QPoint(edgeX(column + 1) - 1, edgeY(row + 1) - 1)),
                         CheckPictureColor::kTrail);
      }
    }
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(CheckPictureColor::kFrame);
  painter.drawRect(plot.adjusted(0, 0, -1, -1));
  // The targets: filled when reached, a hollow outline when not.
  for (int corner = 0; corner < 4; ++corner) {
    const QRect target = CornerTargetRect(plot, data, corner);
    // The bit's number is the corner number that CornerTargetRect uses; the two must stay in step.
    if ((data.cornersReached & (1u << corner)) != 0) {
      painter.fillRect(target, CheckPictureColor::kReached);
    } else {
      // Four strips two pixels thick leave the inside unpainted, so the trail shows through a
      // target not yet reached.
      painter.fillRect(QRect(target.left(), target.top(), target.width(), 2), CheckPictureColor::kLimit);
      painter.fillRect(QRect(target.left(), target.bottom() - 1, target.width(), 2), CheckPictureColor::kLimit);
      painter.fillRect(QRect(target.left(), target.top(), 2, target.height()), CheckPictureColor::kLimit);
      painter.fillRect(QRect(target.right() - 1, target.top(), 2, target.height()), CheckPictureColor::kLimit);
    }
  }
  painter.restore();
}

CheckPicturesWidget::CheckPicturesWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("checkPictures"));
  setMinimumHeight(220);
  // With a fixed vertical policy a layout takes the height from sizeHint, 260, so the pictures do
  // not grow with spare room.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void CheckPicturesWidget::ShowPictures(const CheckPictureData& pictures) {
  // Unchanged figures return here, so repeated calls cost a comparison and no repaint.
  if (pictures == m_data) return;
  m_data = pictures;
  update();
}

QSize CheckPicturesWidget::sizeHint() const {
  return {300, 260};
}

void CheckPicturesWidget::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  PaintCheckPictures(painter, rect(), m_data);
}
