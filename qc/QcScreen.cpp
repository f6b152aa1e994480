/*
 * Connects tablet events to the canvas: each report is routed to a decoder that draws off screen,
 * and BlitCanvas then hands the changed region to the view. Until OnCanvasResized has created a
 * canvas, reports and redraws are dropped, though connection data is still stored for the first
 * panel. Pen reports also drive two button gestures, the system cursor and, in mouse mode, an
 * emulated mouse. The order of steps matters in the connection and pen handlers, which compare new
 * data with the old before overwriting it.
 */
#include "qc/QcScreen.h"

#include "device/TabletProtocol.h"
#include "device/TabletReport.h"
#include "qc/CanvasGrid.h"
#include "qc/ICanvasView.h"
#include "qc/InfoPanel.h"
#include "qc/TouchDecoder.h"
#include "system/IClock.h"
#include "system/ISystemPointer.h"

namespace {
constexpr uint64_t kDoublePressMs = 500;
}

QcScreen::QcScreen(CanvasFactory canvasFactory, ICanvasView& view, IClock& clock, ISystemPointer& pointer)
    : m_canvasFactory(std::move(canvasFactory)), m_view(view), m_clock(clock), m_pointer(pointer) {}

void QcScreen::DrawInfoPanelOn(ICanvas& canvas) {
  DrawInfoPanel(canvas, InfoPanelState{m_tabletInfo, m_previousTabletInfo, m_modelChanged, m_battery, m_mouseMode,
                                       m_showVendorInfo, m_vendorText});
}

void QcScreen::OnCanvasResized(int width, int height) {
  if (width <= 0 || height <= 0) {
    return;
  }
  m_canvasRect = QRect(0, 0, width, height);
  if (m_canvas && m_canvas->width() == width && m_canvas->height() == height) {
    return;
  }
  // The old canvas is released before the new one is made, so the two pictures never take up
  // memory together.
  m_canvas.reset();
  m_canvas = m_canvasFactory(width, height);
  ClearCanvas(*m_canvas);
  DrawInfoPanelOn(*m_canvas);
  m_view.ShowCanvas(m_canvas->takeDirty());
}

void QcScreen::ApplyConnected(const DeviceInfo& info, int battery) {
  // Must precede the update of m_lastRdCode. That copy survives a disconnection, so plugging the
  // same model in again does not count as a change.
  m_modelChanged = m_lastRdCode != info.rdCode;
  m_tabletInfo = info;
  m_lastRdCode = info.rdCode;
  m_battery = battery;
  ClearInk();
}

void QcScreen::ApplyDisconnected() {
  // Copied before the record is emptied, because the next panel compares firmware dates with it. A
  // second call without a connection between would store the empty record here.
  m_previousTabletInfo = m_tabletInfo;
  m_tabletInfo = DeviceInfo{};
  ClearInk();
}

void QcScreen::ClearInk() {
  if (!m_canvas) {
    return;
  }
  ClearCanvas(*m_canvas);
  DrawInfoPanelOn(*m_canvas);
  BlitCanvas();
}

void QcScreen::RedrawInfoPanel() {
  // Draws without showing; the change reaches the window with the next BlitCanvas.
  if (m_canvas) {
    DrawInfoPanelOn(*m_canvas);
  }
}

void QcScreen::BlitCanvas() {
  if (m_canvas) {
    m_view.ShowCanvas(m_canvas->takeDirty());
  }
}

void QcScreen::OnReportRateTick(int reportCount) {
  if (!m_canvas) {
    return;
  }
  DrawReportRate(*m_canvas, m_tabletInfo, reportCount);
  BlitCanvas();
}

void QcScreen::DispatchTabletReport(const TabletReport& report) {
  if (!m_canvas) {
    return;
  }
  const uint8_t kind = report[1];
  bool handled = true;
  if (kind == ReportType::kExpressKeys || kind == ReportType::kExpressKeysAlt) {
    m_controls.DrawExpressKeys(*m_canvas, report, m_tabletInfo);
  } else if (kind == ReportType::kGesture) {
    DrawGesture(*m_canvas, report);
  } else if (kind == ReportType::kSlider) {
    m_controls.DrawSlider(*m_canvas, report);
  } else if (kind == ReportType::kRotary) {
    m_controls.DrawRotary(*m_canvas, report);
  } else if (kind == ReportType::kTouch) {
    if (m_showTouch) {
      if (const auto dot = DrawTouch(*m_canvas, report, m_tabletInfo, m_style.penColor)) {
        m_view.PlaceCursor(m_canvasRect.topLeft() + *dot);
      }
    }
  } else if (ReportType::IsPen(kind)) {
    HandlePenReport(report);
  } else {
    handled = false;
  }
  // With raw data on, a report of an unknown kind is drawn and shown as well; otherwise it changes
  // nothing.
  if (m_showRawData) {
    DrawRawReport(*m_canvas, report);
    BlitCanvas();
  } else if (handled) {
    BlitCanvas();
  }
}

void QcScreen::DispatchVendorKeyReport(const TabletReport& report) {
  // A report with several keys down is dropped whole, raw line included. One with no bit set
  // passes, so that the release is drawn.
  if (!m_canvas || VendorKeyDecoder::CountSetBits(report) > 1) {
    return;
  }
  const int key = VendorKeyDecoder::LowestKeyNumber(report);
  m_vendorKeys.DrawVendorKey(*m_canvas, key);
  if (m_showRawData) {
    DrawRawReport(*m_canvas, report);
  }
  BlitCanvas();
}

bool QcScreen::IsDoublePress(uint64_t lastPressMs) {
  // The limit is exclusive: presses at 1000 and 1499 ms make a pair, 1000 and 1500 do not.
  return m_clock.NowMs() - lastPressMs < kDoublePressMs;
}

// Needs a canvas, which DispatchTabletReport has checked, and leaves showing the result to it.
void QcScreen::HandlePenReport(const TabletReport& report) {
  const PenSample sample = ParsePenReport(report);
  ICanvas& canvas = *m_canvas;
  if (sample.lowerButton != m_previousSample.lowerButton || sample.upperButton != m_previousSample.upperButton ||
      sample.tip != m_previousSample.tip) {
    if (sample.lowerButton != 0 && m_previousSample.lowerButton == 0) {
      if (IsDoublePress(m_lastLowerPressMs)) {
        // Clearing comes before DrawPenButtonEvents below, or it would wipe the line about this
        // very press.
        ClearInk();
      }
      m_lastLowerPressMs = m_clock.NowMs();
    }
    if (sample.upperButton != 0 && m_previousSample.upperButton == 0) {
      if (IsDoublePress(m_lastUpperPressMs)) {
        m_mouseMode = !m_mouseMode;
      }
      // Stored after a double press too, so a third quick press pairs with the second: 1000, 1300
      // and 1600 ms toggle the mode twice and end where they began.
      m_lastUpperPressMs = m_clock.NowMs();
    }
    m_controls.DrawPenButtonEvents(canvas, sample);
  }
  m_lastPenPos = QPoint(sample.x, sample.y);
  DrawPressureBar(canvas, sample, m_tabletInfo);
  if (m_mouseMode) {
    EmulateMouse(sample, m_previousSample);
  } else if (const auto point = m_strokes.DrawStroke(canvas, sample, m_tabletInfo, m_style)) {
    m_cursorPos = m_canvasRect.topLeft() + *point;
    m_view.PlaceCursor(m_cursorPos);
  }
  // Stored last, since the button tests and EmulateMouse both find presses and releases by
  // comparing with the report before.
  m_previousSample = sample;
}

void QcScreen::EmulateMouse(const PenSample& current, const PenSample& previous) {
  if (m_tabletInfo.maxX == 0 || m_tabletInfo.maxY == 0) {
    return;
  }
  // The pointer moves before the button changes, so a click or the end of a drag lands at the
  // current pen position.
  m_pointer.MoveAbsolute(ScaleToPixels(current.x, 65536, m_tabletInfo.maxX),
                         ScaleToPixels(current.y, 65536, m_tabletInfo.maxY));
  if (previous.tip != 0 && current.tip == 0) {
    m_pointer.LeftUp();
  } else if (previous.tip == 0 && current.tip != 0) {
    m_pointer.LeftDown();
  }
}
