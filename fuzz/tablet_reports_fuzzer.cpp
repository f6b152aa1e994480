// Any bytes as a connected tablet's reports, through the QC screen's
// decoders (pen, touch, express keys, dial, slider, vendor keys) and brushes
// into a canvas that records what was drawn. The first bytes pick the
// tablet's identity, the brush and the screen's switches; then each report is
// one length byte, one control byte and that many report bytes.
#include <QRect>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/TabletReport.h"
#include "qc/QcScreen.h"
#include "support/RecordingScreen.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 400;

struct Input {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  bool done() const { return at >= size; }
};

DeviceInfo IdentityFrom(Input& in) {
  static const char16_t* const kRdCodes[] = {u"V1k2", u"P3a1", u"B0t7", u"", u"K9pd"};
  DeviceInfo info;
  info.maxX = in.Word();
  info.maxY = in.Word();
  info.maxPressure = in.Word();
  info.expressKeyCount = in.Byte() % 20;
  info.penButtonCount = in.Byte() % 4;
  const uint8_t flags = in.Byte();
  info.reportKind = flags & 1u;
  info.rdCode = kRdCodes[(flags >> 1) % std::size(kRdCodes)];
  return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in{data, size};
  RecordingScreen s;
  s.screen.OnCanvasResized(kWidth, kHeight);
  const uint8_t switches = in.Byte();
  s.screen.setMouseMode(false);  // the pointer is a fake, but keep the path that most runs take
  s.screen.setShowRawData((switches & 1u) != 0);
  s.screen.setShowTouch((switches & 2u) != 0);
  s.screen.setShowVendorInfo((switches & 4u) != 0);
  s.screen.style().brushType = static_cast<BrushType>((switches >> 3) % 3);
  s.screen.ApplyConnected(IdentityFrom(in), static_cast<int>(in.Byte()) - 1);

  while (!in.done()) {
    const uint8_t length = in.Byte();
    const uint8_t control = in.Byte();
    uint8_t bytes[TabletReport::kCapacity + 8] = {};
    const std::size_t take = std::min<std::size_t>(length, sizeof bytes);
    for (std::size_t i = 0; i < take; ++i) bytes[i] = in.Byte();
    const TabletReport report = TabletReport::FromBytes(bytes, static_cast<int>(take));
    s.clock.now += control >> 4;  // up to 15 ms between reports: double presses happen
    if ((control & 1u) != 0) {
      s.screen.DispatchVendorKeyReport(report);
    } else {
      s.screen.DispatchTabletReport(report);
    }
    if ((control & 2u) != 0) s.screen.OnReportRateTick(control);
    if ((control & 4u) != 0) s.screen.BlitCanvas();
    if ((control & 8u) != 0) s.screen.ApplyDisconnected();

    // Whatever the bytes, the screen draws on the canvas it made, of the
    // size it was given. (Samples beyond the tablet's reported range may be
    // drawn beyond the canvas' edge: the canvas clips them.)
    if (s.canvas == nullptr || s.canvas->width() != kWidth || s.canvas->height() != kHeight) std::abort();
    s.canvas->clear();  // bounded memory over long inputs
  }
  return 0;
}
