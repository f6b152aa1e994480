#pragma once

#include <memory>

#include "qc/QcScreen.h"
#include "support/Fakes.h"
#include "support/RecordingCanvas.h"

// A QC screen that draws on recording canvases, with a fake view, clock and
// system pointer. `canvas` is the canvas the screen made last.
struct RecordingScreen {
  FakeView view;
  FakeClock clock;
  FakePointer pointer;
  RecordingCanvas* canvas = nullptr;
  QcScreen screen{[this](int w, int h) {
                    auto c = std::make_unique<RecordingCanvas>(w, h);
                    canvas = c.get();
                    return c;
                  },
                  view, clock, pointer};
};
