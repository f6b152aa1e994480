/*
 * Draws a check result or a shift summary as a one-page PDF in memory and saves such bytes to a
 * file. The two report functions hand a painting lambda to Pdf and work down the page with a
 * running y: text and table helpers draw at a given y, and the tables return where the next block
 * may start. Pictures get a fixed box instead and show a note in it when they have no figures. The
 * helpers share the painter's pen, brush and font, so each sets what it needs and filled shapes
 * switch the brush off again before the next frame is drawn.
 */
#include "app/TestReport.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/Version.h"
#include "config/CheckedWriter.h"
#include "config/TextConversions.h"
#include "qc/check/RuleText.h"
#include "store/UtcTime.h"

namespace {

// The page in points (1/72 inch): A4, 36 pt margins.
constexpr double kPageWidth = 595;
constexpr double kMargin = 36;
// The usable width: 595 - 2 * 36 = 523 points. The column and picture widths below are all derived
// from it.
constexpr double kWidth = kPageWidth - 2 * kMargin;

constexpr const char* kPassColor = "#1b7f35";
constexpr const char* kFailColor = "#c62828";
constexpr const char* kErrorColor = "#6a1b9a";
constexpr const char* kIdleColor = "#616161";
constexpr const char* kPendingColor = "#b26a00";
constexpr const char* kLimitColor = "#c62828";
constexpr const char* kBarColor = "#3f6fb5";
constexpr const char* kGridColor = "#bdbdbd";

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

const char* ItemColor(ItemState state) {
  switch (state) {
    case ItemState::Pass:
      return kPassColor;
    case ItemState::Fail:
      return kFailColor;
    case ItemState::Error:
      return kErrorColor;
    case ItemState::Pending:
      break;
  }
  // Reached by Pending, and by a value outside the enumeration.
  return kPendingColor;
}

QFont Font(double points, bool bold = false, bool mono = false) {
  QFont font(mono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
  // The hint picks a font of the same kind where the DejaVu fonts are not installed.
  font.setStyleHint(mono ? QFont::Monospace : QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  // No ligatures: the text of the PDF stays searchable as typed ("firmware", not "ﬁrmware").
  font.setStyleStrategy(QFont::PreferNoShaping);
  return font;
}

// One A4 page of PDF painted by `paint` in points.
template <typename Paint>
QByteArray Pdf(const QString& title, Paint paint) {
  // The buffer writes into this array, so it is declared first and outlives both buffer and
  // writer.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    // Without margins the painter's origin is the corner of the sheet; the drawing code adds
    // kMargin itself.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    // At 72 dots per inch one painter unit is one point, which is what every coordinate and size
    // here counts on.
    writer.setResolution(72);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("ostrelix ") + Q(std::string(ProjectVersion())));
    QPainter painter(&writer);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
    // Ending the painter finishes the document. It has to happen while the writer still exists,
    // and the block closes the writer before bytes is returned.
    painter.end();
  }
  return bytes;
}

// Text in a box, elided to its width.
void Text(QPainter& p, const QRectF& box, const QString& text, int flags = Qt::AlignLeft | Qt::AlignVCenter) {
  // Measured with the painter's current font, so a caller sets the font before calling. Text too
  // wide for the box ends in an ellipsis instead of running into the next column.
  const QFontMetricsF metrics(p.font());
  p.drawText(box, flags, metrics.elidedText(text, Qt::ElideRight, box.width()));
}

// "label: value" lines; returns the y below them.
double KeyValues(QPainter& p, double y, const std::vector<std::pair<QString, QString>>& rows) {
  constexpr double kRow = 12;
  constexpr double kLabel = 105;
  p.setPen(Qt::black);
  for (const auto& [label, value] : rows) {
    p.setFont(Font(8.5, true));
    Text(p, QRectF(kMargin, y, kLabel, kRow), label);
    p.setFont(Font(8.5));
    Text(p, QRectF(kMargin + kLabel, y, kWidth - kLabel, kRow), value);
    y += kRow;
  }
  // Each row moves y by 12: the ten rows of the unit report start at 104 and end at 224.
  return y;
}

// Does not move y; callers step 16 points down themselves to clear the 14-point line.
void Heading(QPainter& p, double y, const QString& text) {
  p.setPen(Qt::black);
  p.setFont(Font(10.5, true));
  Text(p, QRectF(kMargin, y, kWidth, 14), text);
}

void VerdictBox(QPainter& p, const QRectF& box, Verdict verdict) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(QLatin1String(VerdictColor(verdict))));
  p.drawRoundedRect(box, 6, 6);
  p.setPen(Qt::white);
  p.setFont(Font(34, true));
  p.drawText(box, Qt::AlignCenter, QLatin1String(VerdictName(verdict)));
  // A brush left on would fill the next rectangle, such as the frame of a picture.
  p.setBrush(Qt::NoBrush);
}

// Leaves the red dashed pen on the painter, so a caller sets its own pen before drawing anything
// else.
void DashedLimit(QPainter& p, const QPointF& from, const QPointF& to) {
  QPen pen{QColor(QLatin1String(kLimitColor))};
  pen.setWidthF(1.2);
  pen.setStyle(Qt::DashLine);
  p.setPen(pen);
  p.drawLine(from, to);
}

void Frame(QPainter& p, const QRectF& box, const QString& title) {
  p.setPen(QColor(QLatin1String(kGridColor)));
  // Drawn with the current brush, so the caller must come here with the brush off, or the box is
  // filled.
  p.drawRect(box);
  p.setPen(Qt::black);
  p.setFont(Font(8.5, true));
  Text(p, QRectF(box.left() + 6, box.top() + 3, box.width() - 12, 12), title);
}

void Note(QPainter& p, const QRectF& box, const QString& text) {
  p.setPen(QColor(QLatin1String(kIdleColor)));
  p.setFont(Font(8));
  p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text);
}

// The report timing against its limits: the median, the 99th percentile
// against p99Factor times the median, the longest interval against maxGapMs.
void TimingPicture(QPainter& p, const QRectF& box, const CheckResult& r, const ReportLimits& limits) {
  Frame(p, box, QStringLiteral("Report intervals (ms)"));
  const TimingFigures& t = r.timing;
  // A median above zero also makes the scale below greater than zero, so the bar widths can be
  // divided by it.
  if (t.intervals == 0 || t.medianNs <= 0) {
    Note(p, box, QStringLiteral("no intervals measured"));
    return;
  }
  const double median = static_cast<double>(t.medianNs) / 1e6;
  const double p99 = static_cast<double>(t.p99Ns) / 1e6;
  const double longest = static_cast<double>(t.maxNs) / 1e6;
  // The limit follows the unit's own median: with a factor of 1.5 and a median of 5 ms, p99 may
  // reach 7.5 ms.
  const double p99Limit = limits.p99Factor * median;
  const struct {
    QString label;
    double value;
    double limit;  // 0: none
  } bars[] = {{QStringLiteral("median"), median, 0},
              {QStringLiteral("p99"), p99, p99Limit},
              {QStringLiteral("longest"), longest, limits.maxGapMs}};
  double scale = 0;
  // Values and limits share one scale, so a limit stays in view even when the bars fall well short
  // of it. The extra tenth keeps the longest mark off the edge: if 20 ms is the largest, the scale
  // is 22 and the mark stands at 20/22, about 91 % of the width.
  for (const auto& b : bars) scale = std::max({scale, b.value, b.limit});
  scale *= 1.1;
  // Leaves a column for the bar names, 40 points wide from 4 points inside the box.
  const double left = box.left() + 44;
  const double width = box.right() - 8 - left;
  double y = box.top() + 22;
  for (const auto& b : bars) {
    p.setPen(Qt::black);
    p.setFont(Font(7.5));
    Text(p, QRectF(box.left() + 4, y, 40, 14), b.label);
    // A value equal to its limit is still within it, and a limit of 0 is never exceeded.
    const bool over = b.limit > 0 && b.value > b.limit;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(QLatin1String(over ? kFailColor : kBarColor)));
    p.drawRect(QRectF(left, y + 2, width * b.value / scale, 10));
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::black);
    p.setFont(Font(6.5));
    QString label = QString::number(b.value, 'f', 2);
    if (b.limit > 0) {
      DashedLimit(p, QPointF(left + width * b.limit / scale, y - 1), QPointF(left + width * b.limit / scale, y + 15));
      // DashedLimit left its red pen set; the figure below the bar is to be black.
      p.setPen(Qt::black);
      label += QStringLiteral(" (limit %1)").arg(b.limit, 0, 'f', 2);
    }
    Text(p, QRectF(left, y + 14, width, 9), label);
    // Each bar takes 30 points: the bar, its figure underneath and a gap. Three of them end 112
    // points below the top, clear of the line at the bottom of a 150-point box.
    y += 30;
  }
  p.setFont(Font(6.5));
  p.setPen(QColor(QLatin1String(kIdleColor)));
  Text(p, QRectF(box.left() + 4, box.bottom() - 12, box.width() - 8, 10),
       QStringLiteral("%1 intervals, %2 Hz at the median").arg(t.intervals).arg(t.rateHz(), 0, 'f', 1));
}

// The pressure peak against the pressure the model needs.
void PressurePicture(QPainter& p, const QRectF& box, const CheckResult& r) {
  Frame(p, box, QStringLiteral("Pen pressure"));
  const CheckItem* item = FindItem(r, "pen pressure");
  // The numbers are read back from the item's text, so the picture depends on ParsePressureFigure
  // understanding the wording the check stored. Text it cannot read is shown as it stands.
  const auto figure = item != nullptr ? ParsePressureFigure(item->figure) : std::nullopt;
  // A maximum of 0 would be divided by below.
  if (!figure || figure->max == 0) {
    Note(p, box, item == nullptr ? QStringLiteral("no pen pressure item") : Q(item->figure));
    return;
  }
  const QRectF bar(box.center().x() - 18, box.top() + 24, 36, box.height() - 52);
  p.setPen(QColor(QLatin1String(kGridColor)));
  p.drawRect(bar);
  // Clamped so that a peak above the maximum cannot paint outside the bar. A peak of 6144 of 8192
  // gives 0.75, three quarters of the bar and "75.0 %" in the text.
  const double share = std::clamp(static_cast<double>(figure->peak) / figure->max, 0.0, 1.0);
  // Meeting the needed pressure exactly counts as reached, as does anything above it.
  const bool reached = figure->peak >= figure->needed;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(QLatin1String(reached ? kPassColor : kFailColor)));
  // y grows downwards, so the filled part starts at the bottom edge less its own height.
  p.drawRect(QRectF(bar.left(), bar.bottom() - bar.height() * share, bar.width(), bar.height() * share));
  p.setBrush(Qt::NoBrush);
  // Uses the same scale as the fill, so the fill touches the dashed line just when the peak equals
  // the needed value.
  const double needY = bar.bottom() - bar.height() * static_cast<double>(figure->needed) / figure->max;
  DashedLimit(p, QPointF(bar.left() - 8, needY), QPointF(bar.right() + 8, needY));
  p.setPen(Qt::black);
  p.setFont(Font(6.5));
  Text(p, QRectF(bar.right() + 9, needY - 5, box.right() - bar.right() - 10, 10),
       QStringLiteral("needs %1").arg(figure->needed));
  Text(p, QRectF(box.left() + 4, box.bottom() - 24, box.width() - 8, 10),
       QStringLiteral("peak %1 of %2 (%3 %)").arg(figure->peak).arg(figure->max).arg(100.0 * share, 0, 'f', 1),
       Qt::AlignCenter);
}

// The active area with its four corner targets, filled where the pen reached.
void CornersPicture(QPainter& p, const QRectF& box, const CheckResult& r) {
  Frame(p, box, QStringLiteral("Corners reached"));
  const CheckItem* item = FindItem(r, "pen corners");
  const auto reached = item != nullptr ? ParseCornersFigure(item->figure) : std::nullopt;
  if (!reached) {
    Note(p, box, item == nullptr ? QStringLiteral("no pen corners item") : Q(item->figure));
    return;
  }
  // The area keeps the tablet's proportions; when either maximum is not positive, a height of
  // 0.625 of the width stands in.
  const double aspect = r.identity.maxX > 0 && r.identity.maxY > 0
                            ? static_cast<double>(r.identity.maxY) / static_cast<double>(r.identity.maxX)
                            : 0.625;
  // The largest area that fits both ways. In a box of 169 by 150 with an aspect of 0.625 the width
  // allows 145 and the height 160, so it becomes 145 wide and about 91 high.
  const double areaWidth = std::min(box.width() - 24, (box.height() - 50) / aspect);
  const QRectF area(box.center().x() - areaWidth / 2, box.top() + 22, areaWidth, areaWidth * aspect);
  p.setPen(Qt::black);
  p.drawRect(area);
  constexpr double kTarget = 14;
  // Clockwise from the top left; the flags in reached are taken by the same index, so the two
  // orders must agree. Each point is the target's own top left corner, moved inwards so that the
  // square lies inside the area.
  const QPointF corners[4] = {area.topLeft(), area.topRight() - QPointF(kTarget, 0),
                              area.bottomRight() - QPointF(kTarget, kTarget), area.bottomLeft() - QPointF(0, kTarget)};
  for (std::size_t i = 0; i < 4; ++i) {
    const QRectF target(corners[i], QSizeF(kTarget, kTarget));
    p.setPen(QColor(QLatin1String((*reached)[i] ? kPassColor : kFailColor)));
    p.setBrush((*reached)[i] ? QBrush(QColor(QLatin1String(kPassColor))) : QBrush(Qt::NoBrush));
    p.drawRect(target);
    // A missed corner is crossed out as well as red, so it can be told apart without colour.
    if (!(*reached)[i]) {
      p.drawLine(target.topLeft(), target.bottomRight());
      p.drawLine(target.topRight(), target.bottomLeft());
    }
  }
  // The last target may have left the green brush on.
  p.setBrush(Qt::NoBrush);
  p.setPen(Qt::black);
  p.setFont(Font(6.5));
  Text(p, QRectF(box.left() + 4, box.bottom() - 24, box.width() - 8, 10), Q(item->figure), Qt::AlignCenter);
}

QString IdentityText(const DeviceInfo& d) {
  QString text = Q(WideToUtf8(d.rdCode));
  // The OEM code and the second firmware date are named only when the unit gave them.
  if (!d.oemCode.empty()) text += QStringLiteral(", OEM ") + Q(WideToUtf8(d.oemCode));
  text += QStringLiteral(", firmware ") + Q(WideToUtf8(d.firmwareDate));
  if (!d.secondaryFirmwareDate.empty()) text += QStringLiteral(" / ") + Q(WideToUtf8(d.secondaryFirmwareDate));
  text += QStringLiteral(", %1 x %2, pressure %3, %4 lpi, pen buttons %5, express keys %6, soft keys %7")
              .arg(d.maxX)
              .arg(d.maxY)
              .arg(d.maxPressure)
              .arg(d.lpi)
              .arg(d.penButtonCount)
              .arg(d.expressKeyCount)
              .arg(d.softKeyCount);
  // Hexadecimal, padded with zeros to four digits: 0x28 reads "0028".
  text += QStringLiteral(", product %1, vendor %2")
              .arg(d.productId, 4, 16, QLatin1Char('0'))
              .arg(d.vendorId, 4, 16, QLatin1Char('0'));
  return text;
}

QString SourceText(const CheckResult& r) {
  QString text = QLatin1String(ResultSourceName(r.source));
  if (!r.sourceFile.empty()) text += u' ' + Q(r.sourceFile);
  if (!r.sourceSha256.empty()) text += QStringLiteral(" (SHA-256 %1)").arg(Q(r.sourceSha256));
  return text;
}

QString TimingText(const TimingFigures& t) {
  if (t.intervals == 0) return QStringLiteral("no intervals measured");
  // Each arg call fills the lowest placeholders still open, so the calls must keep the order of
  // the numbers: the one with three texts takes %2 to %4.
  QString text = QStringLiteral("%1 intervals: median %2, p99 %3, longest %4, jitter %5 ms, %6 gaps")
                     .arg(t.intervals)
                     .arg(Q(Ms(t.medianNs)), Q(Ms(t.p99Ns)), Q(Ms(t.maxNs)))
                     .arg(t.jitterNs / 1e6, 0, 'f', 2)
                     .arg(t.gaps);
  // Told apart from the gaps, and left out when there was no such episode.
  if (t.heldEpisodes > 0) {
    text += QStringLiteral("; station held reads up %1 times, up to %2").arg(t.heldEpisodes).arg(Q(Ms(t.heldMaxNs)));
  }
  return text;
}

// The items in one or two columns (a key pad has dozens).
double ItemsTable(QPainter& p, double y, const std::vector<CheckItem>& items) {
  constexpr double kRow = 11;
  // Up to 22 items stay in one wide column; from 23 on the page is split in two, with narrower
  // names.
  const std::size_t columns = items.size() > 22 ? 2 : 1;
  // Rounded up, so an odd item lands in the first column: 45 items give 23 rows, 23 on the left
  // and 22 on the right. Without items it is 0, but then the loop that divides by rows does not
  // run.
  const std::size_t rows = (items.size() + columns - 1) / columns;
  // The columns share the width less a 10-point gap between them: 523 for one, 256.5 each for two.
  const double columnWidth = (kWidth - 10 * static_cast<double>(columns - 1)) / static_cast<double>(columns);
  const double nameWidth = columns == 1 ? 120 : 80;
  constexpr double kStateWidth = 38;
  for (std::size_t c = 0; c < columns; ++c) {
    const double x = kMargin + static_cast<double>(c) * (columnWidth + 10);
    p.setPen(Qt::black);
    p.setFont(Font(7.5, true));
    Text(p, QRectF(x, y, nameWidth, kRow), QStringLiteral("Item"));
    Text(p, QRectF(x + nameWidth, y, kStateWidth, kRow), QStringLiteral("State"));
    Text(p, QRectF(x + nameWidth + kStateWidth, y, columnWidth - nameWidth - kStateWidth, kRow),
         QStringLiteral("Figure (limits)"));
    p.setPen(QColor(QLatin1String(kGridColor)));
    p.drawLine(QPointF(x, y + kRow), QPointF(x + columnWidth, y + kRow));
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    // With 23 rows, item 22 is the last on the left, and item 23 gives column 1 and, by the
    // remainder, row 0.
    const std::size_t column = i / rows;  // whole columns: the items fill the first before the second
    const double x = kMargin + static_cast<double>(column) * (columnWidth + 10);
    const double rowY = y + kRow + 1 + static_cast<double>(i % rows) * kRow;
    const CheckItem& item = items[i];
    p.setFont(Font(7.5));
    p.setPen(Qt::black);
    Text(p, QRectF(x, rowY, nameWidth, kRow), Q(item.name));
    p.setPen(QColor(QLatin1String(ItemColor(item.state))));
    p.setFont(Font(7.5, true));
    Text(p, QRectF(x + nameWidth, rowY, kStateWidth, kRow), QString::fromLatin1(ItemStateName(item.state)).toUpper());
    p.setPen(Qt::black);
    p.setFont(Font(7.5));
    Text(p, QRectF(x + nameWidth + kStateWidth, rowY, columnWidth - nameWidth - kStateWidth, kRow), Q(item.figure));
  }
  // Below the longest column, the first one, plus the header and its line: 23 rows take 11 + 1 +
  // 253 = 265 points.
  return y + kRow + 1 + static_cast<double>(rows) * kRow;
}

QString UtcText(int64_t utcMs) {
  return Q(FormatUtc(utcMs));
}

QString WrittenLine() {
  // Takes the time of drawing, so two PDFs of one result can differ in this line.
  return QStringLiteral("Written %1 by ostrelix %2")
      .arg(UtcText(QDateTime::currentMSecsSinceEpoch()), Q(std::string(ProjectVersion())));
}

void Footer(QPainter& p) {
  p.setPen(QColor(QLatin1String(kIdleColor)));
  p.setFont(Font(6.5));
  // 842 is the height of the page in points. The line starts at 814, inside the bottom margin, so
  // it does not meet the body, which is laid out to end at 806.
  Text(p, QRectF(kMargin, 842 - kMargin + 8, kWidth, 10), WrittenLine());
}

// A histogram of values with the limits drawn as dashed lines.
void Histogram(QPainter& p, const QRectF& box, const QString& title, const std::vector<double>& values,
               const std::vector<double>& limits, int decimals) {
  Frame(p, box, title);
  if (values.empty()) {
    Note(p, box, QStringLiteral("no check measured it"));
    return;
  }
  double low = *std::min_element(values.begin(), values.end());
  double high = *std::max_element(values.begin(), values.end());
  // The range is widened to take in the limits, so every dashed line falls inside the plot even
  // when no value comes near it.
  for (const double limit : limits) {
    low = std::min(low, limit);
    high = std::max(high, limit);
  }
  // The second term keeps the range from being empty when all values and limits are equal, since
  // the range is divided by below. A single value of 200 gets a pad of about 4 and is drawn on a
  // range from 196 to 204.
  const double pad = std::max((high - low) * 0.08, std::abs(high) * 0.02 + 1e-9);
  low -= pad;
  high += pad;
  constexpr int kBins = 16;
  std::vector<int> counts(kBins, 0);
  for (const double v : values) {
    // The clamp keeps rounding at either end of the range from giving an index outside the bins.
    const int bin = std::clamp(static_cast<int>((v - low) / (high - low) * kBins), 0, kBins - 1);
    ++counts[static_cast<std::size_t>(bin)];
  }
  // At least 1, since values is not empty, so the heights can be divided by it. The fullest bin
  // takes the whole height of the plot.
  const int most = *std::max_element(counts.begin(), counts.end());
  const QRectF plot(box.left() + 8, box.top() + 20, box.width() - 16, box.height() - 50);
  const double binWidth = plot.width() / kBins;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(QLatin1String(kBarColor)));
  for (int b = 0; b < kBins; ++b) {
    const double h = plot.height() * counts[static_cast<std::size_t>(b)] / most;
    // Half a point is left free on each side, so that neighbouring bars stay apart.
    p.drawRect(QRectF(plot.left() + b * binWidth + 0.5, plot.bottom() - h, binWidth - 1, h));
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(Qt::black);
  p.drawLine(plot.bottomLeft(), plot.bottomRight());
  for (const double limit : limits) {
    const double x = plot.left() + plot.width() * (limit - low) / (high - low);
    DashedLimit(p, QPointF(x, plot.top() - 2), QPointF(x, plot.bottom() + 2));
  }
  p.setPen(Qt::black);
  p.setFont(Font(6.5));
  // These are the ends of the padded range, not the smallest and largest value measured.
  Text(p, QRectF(plot.left(), plot.bottom() + 2, 60, 10), QString::number(low, 'f', decimals));
  Text(p, QRectF(plot.right() - 60, plot.bottom() + 2, 60, 10), QString::number(high, 'f', decimals),
       Qt::AlignRight | Qt::AlignVCenter);
  QStringList limitTexts;
  for (const double limit : limits) limitTexts << QString::number(limit, 'g', 4);
  // Entries of several models often share a limit. Duplicates are dropped after formatting to four
  // digits, so 133.31 and 133.32 are listed once, as 133.3.
  limitTexts.removeDuplicates();
  Text(p, QRectF(plot.left(), plot.bottom() + 14, plot.width(), 10),
       QStringLiteral("%1 checks; limits %2").arg(values.size()).arg(limitTexts.join(QStringLiteral(", "))),
       Qt::AlignCenter);
}

// Failed items by count, most often first, with the cumulative share: one
// bar a row, so that every name reads in full.
void Pareto(QPainter& p, const QRectF& box, const ShiftSummary& s) {
  Frame(p, box, QStringLiteral("Failed items (Pareto)"));
  if (s.failedItems.empty()) {
    Note(p, box, QStringLiteral("no failed item"));
    return;
  }
  constexpr std::size_t kMost = 10;
  const std::size_t shown = std::min(kMost, s.failedItems.size());
  int64_t all = 0;
  // Counts every failed item, also those past the tenth, so the cumulative share of the last row
  // drawn stays below 100 % when some are left out.
  for (const auto& [name, count] : s.failedItems) all += count;
  constexpr double kName = 130;
  constexpr double kCumulative = 60;
  // Always room for ten rows, however many are shown: a box 170 high gives (170 - 34) / 10 = 13.6
  // points each.
  const double row = std::min(14.0, (box.height() - 34) / static_cast<double>(kMost));
  const double barLeft = box.left() + 6 + kName;
  // What is left between the names and the cumulative column, less 30 points for the count written
  // behind the longest bar.
  const double barWidth = box.right() - 6 - kCumulative - 30 - barLeft;
  // Relies on failedItems being sorted with the highest count first; in another order bars would
  // run past their space.
  const double most = static_cast<double>(s.failedItems.front().second);
  p.setFont(Font(6.5, true));
  Text(p, QRectF(box.right() - 6 - kCumulative, box.top() + 4, kCumulative, 10), QStringLiteral("cumulative"),
       Qt::AlignRight | Qt::AlignVCenter);
  int64_t sum = 0;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& [name, count] = s.failedItems[i];
    const double y = box.top() + 18 + static_cast<double>(i) * row;
    // Added before the row is drawn, so the share includes the row itself: counts of 6, 3 and 1
    // read 60 %, 90 % and 100 %.
    sum += count;
    p.setPen(Qt::black);
    p.setFont(Font(7.5));
    Text(p, QRectF(box.left() + 6, y, kName - 4, row), Q(name));
    const double w = barWidth * static_cast<double>(count) / most;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(QLatin1String(kFailColor)));
    p.drawRect(QRectF(barLeft, y + 2, w, row - 4));
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::black);
    Text(p, QRectF(barLeft + w + 3, y, 30, row), QString::number(count));
    p.setPen(QColor(QLatin1String(kIdleColor)));
    Text(p, QRectF(box.right() - 6 - kCumulative, y, kCumulative, row),
         QStringLiteral("%1 %").arg(100.0 * static_cast<double>(sum) / static_cast<double>(all), 0, 'f', 0),
         Qt::AlignRight | Qt::AlignVCenter);
  }
  if (s.failedItems.size() > shown) {
    p.setPen(QColor(QLatin1String(kIdleColor)));
    p.setFont(Font(6.5));
    Text(p, QRectF(box.left() + 6, box.bottom() - 12, box.width() - 12, 10),
         QStringLiteral("and %1 more failed items").arg(s.failedItems.size() - shown));
  }
}

QString YieldText(const VerdictCounts& c) {
  const auto yield = c.yieldPercent();
  // A dash when yieldPercent gives no value, so that it is not mistaken for a yield of 0 %.
  return yield ? QStringLiteral("%1 %").arg(*yield, 0, 'f', 1) : QStringLiteral("-");
}

// Counts per model or station: one row each, at most kRows.
double CountsTable(QPainter& p, double y, const QString& what, const std::map<std::string, VerdictCounts>& counts) {
  constexpr double kRow = 11;
  constexpr std::size_t kRows = 8;
  const QString headings[] = {what,
                              QStringLiteral("Checked"),
                              QStringLiteral("PASS"),
                              QStringLiteral("FAIL"),
                              QStringLiteral("ERROR"),
                              QStringLiteral("ABORTED"),
                              QStringLiteral("Yield")};
  constexpr double kFirst = 200;
  // Six number columns share what the name leaves: (523 - 200) / 6, about 53.8 points each.
  const double other = (kWidth - kFirst) / 6;
  const auto cell = [&](int column, double rowY) {
    const double x = column == 0 ? kMargin : kMargin + kFirst + (column - 1) * other;
    return QRectF(x, rowY, column == 0 ? kFirst : other, kRow);
  };
  p.setPen(Qt::black);
  p.setFont(Font(7.5, true));
  for (int c = 0; c < 7; ++c) Text(p, cell(c, y), headings[c], c == 0 ? Qt::AlignLeft : Qt::AlignRight);
  p.setPen(QColor(QLatin1String(kGridColor)));
  p.drawLine(QPointF(kMargin, y + kRow), QPointF(kMargin + kWidth, y + kRow));
  y += kRow + 1;
  std::size_t row = 0;
  // A map runs in the order of its keys, so the rows shown are the first eight by name and not
  // those with the most checks.
  for (const auto& [name, c] : counts) {
    // True at the ninth entry, which gets the closing line instead of a row: ten models give eight
    // rows and "and 2 more".
    if (row++ == kRows) {
      p.setPen(QColor(QLatin1String(kIdleColor)));
      p.setFont(Font(7.5));
      Text(p, cell(0, y), QStringLiteral("and %1 more").arg(counts.size() - kRows));
      y += kRow;
      break;
    }
    p.setPen(Qt::black);
    p.setFont(Font(7.5));
    const QString values[] = {Q(name),
                              QString::number(c.checked),
                              QString::number(c.pass),
                              QString::number(c.fail),
                              QString::number(c.error),
                              QString::number(c.aborted),
                              YieldText(c)};
    for (int col = 0; col < 7; ++col) Text(p, cell(col, y), values[col], col == 0 ? Qt::AlignLeft : Qt::AlignRight);
    y += kRow;
  }
  // At most nine lines below the header, so a table never takes more than 12 + 99 = 111 points.
  return y;
}

}  // namespace

const char* VerdictColor(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass:
      return kPassColor;
    case Verdict::Fail:
      return kFailColor;
    case Verdict::Error:
      return kErrorColor;
    case Verdict::InProgress:
      return kPendingColor;
    case Verdict::Aborted:
    case Verdict::None:
      break;
  }
  // ABORTED and no verdict share the grey, as neither judges the unit.
  return kIdleColor;
}

QByteArray UnitReportPdf(const CheckResult& r) {
  const QString serial = r.serial.empty() ? QStringLiteral("(no serial)") : Q(r.serial);
  // The lambda captures by reference, which holds because Pdf runs it before it returns.
  return Pdf(QStringLiteral("Test report %1").arg(serial), [&](QPainter& p) {
    p.setPen(Qt::black);
    p.setFont(Font(16, true));
    Text(p, QRectF(kMargin, kMargin, 300, 22), QStringLiteral("Test report"));
    p.setFont(Font(13, true));
    Text(p, QRectF(kMargin, kMargin + 24, 300, 18), QStringLiteral("Serial %1").arg(serial));
    VerdictBox(p, QRectF(kMargin + kWidth - 200, kMargin, 200, 58), r.verdict);
    // The limits come from the result itself, so the picture is drawn against those kept with it;
    // fromEntry tells below whether they could be read.
    const ReportLimits limits = LimitsOf(r);
    const double seconds = static_cast<double>(r.endUtcMs - r.startUtcMs) / 1000.0;
    double y = KeyValues(
        p, kMargin + 68,
        {{QStringLiteral("Result"), Q(r.resultId)},
         {QStringLiteral("Station"), Q(r.station)},
         {QStringLiteral("Account"), Q(r.account)},
         {QStringLiteral("Started (UTC)"), UtcText(r.startUtcMs)},
         {QStringLiteral("Ended (UTC)"), QStringLiteral("%1 (%2 s)").arg(UtcText(r.endUtcMs)).arg(seconds, 0, 'f', 1)},
         {QStringLiteral("Program version"), Q(r.programVersion)},
         {QStringLiteral("Source"), SourceText(r)},
         {QStringLiteral("Model"), Q(ModelText(r))},
         {QStringLiteral("Identity read"), IdentityText(r.identity)},
         {QStringLiteral("Report timing"), TimingText(r.timing)}});
    y += 6;
    Heading(p, y, QStringLiteral("Items"));
    // The table's end decides where the pictures go, so a long list of items pushes them and the
    // entry down the page.
    y = ItemsTable(p, y + 16, r.items) + 8;
    const double pictureHeight = 150;
    // Three pictures with two gaps of 8 points: (523 - 16) / 3 = 169 each.
    const double third = (kWidth - 16) / 3;
    TimingPicture(p, QRectF(kMargin, y, third, pictureHeight), r, limits);
    PressurePicture(p, QRectF(kMargin + third + 8, y, third, pictureHeight), r);
    CornersPicture(p, QRectF(kMargin + 2 * (third + 8), y, third, pictureHeight), r);
    y += pictureHeight + 8;
    Heading(p, y,
            limits.fromEntry ? QStringLiteral("Golden-model entry")
                             : QStringLiteral("Golden-model entry (not readable: default limits drawn)"));
    p.setPen(Qt::black);
    p.setFont(Font(6.5, false, true));
    QTextOption wrap;
    // The entry can hold long runs without a space, so lines may break between any two characters.
    wrap.setWrapMode(QTextOption::WrapAnywhere);
    const QString entry = r.goldenModel.empty() ? QStringLiteral("(none)") : Q(r.goldenModel);
    // Gets what remains between the heading and the bottom margin: the more rows above, the less
    // of the entry has room.
    p.drawText(QRectF(kMargin, y + 16, kWidth, 842 - kMargin - y - 16), entry, wrap);
    Footer(p);
  });
}

QByteArray SummaryReportPdf(const ShiftSummary& s, const QString& scope) {
  return Pdf(QStringLiteral("Shift summary"), [&](QPainter& p) {
    p.setPen(Qt::black);
    p.setFont(Font(16, true));
    Text(p, QRectF(kMargin, kMargin, kWidth, 22), QStringLiteral("Shift summary"));
    p.setFont(Font(8.5));
    p.drawText(QRectF(kMargin, kMargin + 24, kWidth, 24), Qt::TextWordWrap, scope);
    double y = kMargin + 52;
    const VerdictCounts& t = s.total;
    const struct {
      QString label;
      QString value;
      const char* color;
    } tiles[] = {{QStringLiteral("Checked"), QString::number(t.checked), "#212121"},
                 {QStringLiteral("PASS"), QString::number(t.pass), kPassColor},
                 {QStringLiteral("FAIL"), QString::number(t.fail), kFailColor},
                 {QStringLiteral("ERROR"), QString::number(t.error), kErrorColor},
                 {QStringLiteral("ABORTED"), QString::number(t.aborted), kIdleColor},
                 {QStringLiteral("Yield"), YieldText(t), "#212121"}};
    // Six tiles with five gaps of 6 points: (523 - 30) / 6, about 82 points each.
    const double tile = (kWidth - 5 * 6) / 6;
    for (std::size_t i = 0; i < std::size(tiles); ++i) {
      const QRectF box(kMargin + static_cast<double>(i) * (tile + 6), y, tile, 44);
      p.setPen(QColor(QLatin1String(kGridColor)));
      p.drawRect(box);
      p.setPen(QColor(QLatin1String(tiles[i].color)));
      p.setFont(Font(7.5, true));
      Text(p, QRectF(box.left(), box.top() + 3, box.width(), 10), tiles[i].label, Qt::AlignCenter);
      p.setFont(Font(16, true));
      Text(p, QRectF(box.left(), box.top() + 14, box.width(), 26), tiles[i].value, Qt::AlignCenter);
    }
    y += 52;
    p.setPen(QColor(QLatin1String(kIdleColor)));
    p.setFont(Font(6.5));
    Text(p, QRectF(kMargin, y, kWidth, 10),
         QStringLiteral("Yield: PASS of the checks that judged the unit (PASS and FAIL); ERROR and ABORTED are the "
                        "station's or the operator's."));
    y += 14;
    Heading(p, y, QStringLiteral("Per model"));
    y = CountsTable(p, y + 16, QStringLiteral("Model"), s.byModel) + 6;
    Heading(p, y, QStringLiteral("Per station"));
    y = CountsTable(p, y + 16, QStringLiteral("Station"), s.byStation) + 8;
    Pareto(p, QRectF(kMargin, y, kWidth, 170), s);
    y += 178;
    std::vector<double> rateLimits;
    std::vector<double> p99Limits;
    std::vector<double> pressureLimits;
    // Each entry adds its own limits, so a shift with several models shows several lines in one
    // histogram; equal ones are drawn on top of each other.
    for (const ReportLimits& l : s.limits) {
      rateLimits.push_back(l.minRateHz);
      rateLimits.push_back(l.maxRateHz);
      p99Limits.push_back(l.p99Factor);
      pressureLimits.push_back(l.pressurePercent);
    }
    const double third = (kWidth - 16) / 3;
    // Both tables stop after eight rows, so y is 600 at most here and the full 150 points fit
    // above the margin at 806.
    const double height = std::min(150.0, 842 - kMargin - y);
    Histogram(p, QRectF(kMargin, y, third, height), QStringLiteral("Report rate (Hz)"), s.rateHz, rateLimits, 0);
    Histogram(p, QRectF(kMargin + third + 8, y, third, height), QStringLiteral("p99 interval (x median)"),
              s.p99OverMedian, p99Limits, 2);
    Histogram(p, QRectF(kMargin + 2 * (third + 8), y, third, height), QStringLiteral("Pressure peak (% of max)"),
              s.pressurePercent, pressureLimits, 1);
    Footer(p);
  });
}

bool SaveReport(const QByteArray& pdf, const QString& path, QString* why) {
  const QString name = QStringLiteral("the report ") + path;
  // Declared before the writer, whose callback stores its message here, so it still exists when
  // the writer is destroyed.
  std::string told;
  CheckedWriter file(name.toStdString(), [&told](const std::string& message) { told = message; });
  std::string refused;
  // Replace is the mode CheckOutputFiles asks about for the report, so the check at the start and
  // the write follow the same rule. A refusal to open comes back in refused, while later failures
  // come through the callback.
  if (!file.Open(path.toStdString(), TargetFile::Mode::Replace, TargetFile::Access::Shared, &refused)) {
    *why = QStringLiteral("cannot write %1: %2").arg(name, QString::fromStdString(refused));
    return false;
  }
  // Close is part of the test because data may fail to reach the disk only then; it is not called
  // here after a failed Write. The string_view carries the size, since a PDF may contain zero
  // bytes.
  if (!file.Write(std::string_view(pdf.constData(), static_cast<std::size_t>(pdf.size()))) || !file.Close()) {
    *why = QString::fromStdString(told);
    return false;
  }
  // On success why is left as the caller passed it.
  return true;
}
