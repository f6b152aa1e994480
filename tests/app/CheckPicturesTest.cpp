#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/CheckPictures.h"
#include "app/ChecklistPanel.h"

namespace {

constexpr int64_t kMs = 1'000'000;

CheckPictureData Data() {
  GoldenModel model;
  model.maxX = 10000;
  model.maxY = 5000;
  model.maxPressure = 1000;
  model.pressurePercent = 95;
  model.cornerPercent = 3;
  model.p99Factor = 2;
  model.maxGapMs = 50;
  CheckPictureData d;
  d.hasModel = true;
  d.p99Factor = model.p99Factor;
  d.maxGapMs = model.maxGapMs;
  d.maxPressure = model.maxPressure;
  d.neededPressure = 950;
  d.corners = CornerTargets::Of(model);
  return d;
}

// Intervals clustered at the median, none between 0.25 and 0.75 of it.
CheckPictureData Timing(int64_t medianNs, double p99Factor, double maxGapMs) {
  CheckPictureData d = Data();
  d.p99Factor = p99Factor;
  d.maxGapMs = maxGapMs;
  d.timing.intervals = 1000;
  d.timing.medianNs = medianNs;
  d.timing.p99Ns = medianNs + medianNs / 10;
  d.timing.maxNs = 60 * kMs;
  const double range = std::max(CheckPictureData::kRangeFactor, p99Factor * 1.25) * static_cast<double>(medianNs);
  d.bucketNs = static_cast<int64_t>(range / CheckPictureData::kBuckets);
  d.buckets[static_cast<std::size_t>(medianNs / d.bucketNs)] = 990;
  d.buckets[static_cast<std::size_t>(medianNs / d.bucketNs) + 1] = 9;
  d.overflow = 1;
  return d;
}

QImage Render(void (*paint)(QPainter&, const QRect&, const CheckPictureData&), const CheckPictureData& data,
              QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::magenta);  // what the picture leaves unpainted shows
  QPainter painter(&image);
  paint(painter, image.rect(), data);
  return image;
}

QColor At(const QImage& image, int x, int y) {
  return image.pixelColor(x, y);
}

// The median line in its colour at the median's column, each limit in the
// limit's colour where it falls on the scale, the empty buckets between
// them blank, and the overflow bar in the limit colour when it holds a gap
// over the limit.
TEST(CheckPictures, HistogramDrawsTheMedianAndTheLimits) {
  const struct {
    const char* name;
    CheckPictureData data;
    bool gapLineOnScale;
  } cases[] = {
      {"200 Hz, the gap limit off the scale", Timing(5 * kMs, 2, 50), false},
      {"1 kHz, a wide p99 factor stretches the scale", Timing(1 * kMs, 4, 50), false},
      {"125 Hz, the gap limit on the scale", Timing(8 * kMs, 2, 20), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image = Render(PaintIntervalHistogram, c.data, {320, 120});
    const QRect plot = HistogramPlot(image.rect());
    const int middle = plot.center().y();
    const double median = static_cast<double>(c.data.timing.medianNs);
    EXPECT_EQ(At(image, HistogramX(plot, c.data, median), middle), CheckPictureColor::kMedian);
    EXPECT_EQ(At(image, HistogramX(plot, c.data, c.data.p99Factor * median), middle), CheckPictureColor::kLimit);
    const int gapX = HistogramX(plot, c.data, c.data.maxGapMs * 1e6);
    if (c.gapLineOnScale) {
      EXPECT_EQ(At(image, gapX, middle), CheckPictureColor::kLimit);
    }
    // Half the median: no intervals there.
    EXPECT_EQ(At(image, HistogramX(plot, c.data, median / 2), middle), CheckPictureColor::kBackground);
    // The tallest bar reaches near the top, beside the median line.
    const int barX = HistogramX(plot, c.data, median) + 3;
    EXPECT_EQ(At(image, barX, plot.top() + 2), CheckPictureColor::kBars);
    // The overflow bar (one 60 ms interval): over the limit unless the
    // limit's line is on the scale.
    const QColor overflow = At(image, plot.right() - 2, plot.bottom() - 1);
    EXPECT_EQ(overflow, c.gapLineOnScale ? CheckPictureColor::kBars : CheckPictureColor::kLimit);
    // Nothing left unpainted.
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) ASSERT_NE(At(image, x, y), QColor(Qt::magenta)) << x << "," << y;
    }
  }
}

// The bar's length is the peak's share of the maximum, green once it
// reaches what is needed (marked in the limit colour), amber before.
TEST(CheckPictures, PressureBarIsProportionalToThePeak) {
  const struct {
    int32_t peak;
    QColor fill;
  } cases[] = {{0, CheckPictureColor::kBackground},
               {250, CheckPictureColor::kShort},
               {700, CheckPictureColor::kShort},
               {960, CheckPictureColor::kReached},
               {1000, CheckPictureColor::kReached}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peak);
    CheckPictureData d = Data();
    d.peakPressure = c.peak;
    const QImage image = Render(PaintPressureBar, d, {300, 44});
    const QRect track = PressureTrack(image.rect());
    const int y = track.center().y();
    int end = track.left();  // one past the bar's last filled column
    for (int x = track.left(); x <= track.right(); ++x) {
      const QColor colour = At(image, x, y);
      if (colour == CheckPictureColor::kShort || colour == CheckPictureColor::kReached) {
        EXPECT_EQ(colour, c.fill) << x;
        end = x + 1;
      }
    }
    // The frame's last column may cover the bar's.
    EXPECT_NEAR(end - track.left(), c.peak / 1000.0 * track.width(), 1.5);
    const int needed = track.left() + static_cast<int>(std::lround(950 / 1000.0 * track.width()));
    EXPECT_EQ(At(image, needed, y), CheckPictureColor::kLimit);
  }
}

// A reached corner's target is filled, a missing one a hollow outline; the
// cells the pen went through are coloured, the others not.
TEST(CheckPictures, AreaMapShowsCornersAndTrail) {
  const unsigned reachedSets[] = {0x0u, 0x5u, 0xAu, 0xFu};
  for (const unsigned reached : reachedSets) {
    SCOPED_TRACE(reached);
    CheckPictureData d = Data();
    d.cornersReached = reached;
    d.rows[20] |= uint64_t{1} << 32;  // the middle
    const QImage image = Render(PaintAreaMap, d, {300, 180});
    const QRect plot = AreaPlot(image.rect(), d);
    // The area's shape kept: 2 to 1.
    EXPECT_NEAR(static_cast<double>(plot.width()) / plot.height(), 2.0, 0.05);
    for (int corner = 0; corner < 4; ++corner) {
      SCOPED_TRACE(corner);
      const QRect target = CornerTargetRect(plot, d, corner);
      ASSERT_TRUE(plot.contains(target));
      if ((reached & (1u << corner)) != 0) {
        EXPECT_EQ(At(image, target.center().x(), target.center().y()), CheckPictureColor::kReached);
      } else {
        EXPECT_EQ(At(image, target.center().x(), target.center().y()), CheckPictureColor::kBackground);
        EXPECT_EQ(At(image, target.center().x(), target.top()), CheckPictureColor::kLimit);
      }
    }
    const int cellW = plot.width() / CheckPictureData::kGridColumns;
    const int cellH = plot.height() / CheckPictureData::kGridRows;
    const QPoint visited(plot.left() + plot.width() * 32 / 64 + cellW / 2,
                         plot.top() + plot.height() * 20 / 40 + cellH / 2);
    EXPECT_EQ(At(image, visited.x(), visited.y()), CheckPictureColor::kTrail);
    EXPECT_EQ(At(image, visited.x() + 3 * cellW, visited.y()), CheckPictureColor::kBackground);
  }
}

// Without a golden model nothing is drawn against limits; the panel hides
// the pictures then, and while no unit is shown.
TEST(CheckPictures, NoModelDrawsNoLimitsAndThePanelHidesThem) {
  CheckPictureData none;
  const QImage image = Render(PaintCheckPictures, none, {300, 260});
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      ASSERT_NE(At(image, x, y), CheckPictureColor::kLimit);
      ASSERT_NE(At(image, x, y), QColor(Qt::magenta));
    }
  }
  // All three stacked, each in its part of the rectangle.
  const QImage all = Render(PaintCheckPictures, Timing(5 * kMs, 2, 50), {300, 260});
  const CheckPictureLayout layout = LayOutCheckPictures(all.rect());
  const QRect plot = HistogramPlot(layout.histogram);
  EXPECT_EQ(At(all, HistogramX(plot, Timing(5 * kMs, 2, 50), 5.0 * kMs), plot.center().y()),
            CheckPictureColor::kMedian);
  const QRect track = PressureTrack(layout.pressure);
  EXPECT_TRUE(layout.histogram.bottom() < track.top() && track.bottom() < layout.area.top());

  ChecklistPanel panel;
  panel.ShowPictures(Timing(5 * kMs, 2, 50));
  EXPECT_TRUE(panel.picturesShown());
  EXPECT_EQ(panel.pictures().timing.medianNs, 5 * kMs);
  panel.ShowPictures(none);
  EXPECT_FALSE(panel.picturesShown());
  panel.ShowPictures(Timing(5 * kMs, 2, 50));
  panel.ShowNoTablet();
  EXPECT_FALSE(panel.picturesShown());
}

}  // namespace
