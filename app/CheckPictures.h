#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

#include "qc/check/CheckTrail.h"

class QPainter;

// Pictures of a check, painted with QPainter into any device (the checklist
// panel, a printed report, a test's image): the report-interval histogram
// with the median and the limits, the peak pressure against what the model
// needs, and the active area with the four corner targets and where the pen
// went. Painting decides nothing: it draws CheckPictureData as it is.
//
// Thread: any thread that may paint (a QImage or a PDF anywhere, a widget on
// the GUI thread); the functions keep no state.

// The colours, for the pictures and for whoever checks them.
namespace CheckPictureColor {
inline const QColor kBackground{0xff, 0xff, 0xff};
inline const QColor kFrame{0x9e, 0x9e, 0x9e};
inline const QColor kText{0x21, 0x21, 0x21};
inline const QColor kBars{0x78, 0x90, 0x9c};
inline const QColor kMedian{0x15, 0x65, 0xc0};
inline const QColor kLimit{0xc6, 0x28, 0x28};
inline const QColor kReached{0x2e, 0x7d, 0x32};  // pressure enough, a corner reached
inline const QColor kShort{0xb2, 0x6a, 0x00};    // pressure not yet enough
inline const QColor kTrail{0xb3, 0xd4, 0xf5};    // where the pen went
}  // namespace CheckPictureColor

// Where each picture goes in a rectangle given to PaintCheckPictures.
struct CheckPictureLayout {
  QRect histogram;
  QRect pressure;
  QRect area;
};
CheckPictureLayout LayOutCheckPictures(const QRect& rect);

// All three, stacked in rect; without a golden model a line that says so.
void PaintCheckPictures(QPainter& painter, const QRect& rect, const CheckPictureData& data);
// Each alone, in its own rectangle (a title line above the drawing).
void PaintIntervalHistogram(QPainter& painter, const QRect& rect, const CheckPictureData& data);
void PaintPressureBar(QPainter& painter, const QRect& rect, const CheckPictureData& data);
void PaintAreaMap(QPainter& painter, const QRect& rect, const CheckPictureData& data);

// The geometry inside a picture's rectangle.
QRect HistogramPlot(const QRect& rect);
// The column of an interval of ns on the histogram's plot (buckets from
// the left; the overflow bar after a gap at the right end).
int HistogramX(const QRect& plot, const CheckPictureData& data, double ns);
QRect PressureTrack(const QRect& rect);
// The active area, its shape kept, within the map's rectangle.
QRect AreaPlot(const QRect& rect, const CheckPictureData& data);
// A corner's target on the plot: 0 top left, 1 top right, 2 bottom right,
// 3 bottom left (as CornerTargets::At's bits).
QRect CornerTargetRect(const QRect& plot, const CheckPictureData& data, int corner);

// The pictures as a widget, for the checklist panel.
//
// Thread: the GUI thread.
class CheckPicturesWidget final : public QWidget {
  Q_OBJECT

 public:
  explicit CheckPicturesWidget(QWidget* parent = nullptr);
  void ShowPictures(const CheckPictureData& pictures);
  const CheckPictureData& pictures() const { return m_data; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CheckPictureData m_data;
};
