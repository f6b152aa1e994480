#pragma once

#include <QPoint>
#include <QRect>
#include <string>
#include <vector>

#include "qc/ICanvasView.h"
#include "system/IClock.h"
#include "system/ISystemPointer.h"

class FakeClock final : public IClock {
 public:
  uint64_t NowMs() override { return now; }
  uint64_t now = 100000;
};

class FakePointer final : public ISystemPointer {
 public:
  void MoveAbsolute(int dx, int dy) override {
    events.push_back("move " + std::to_string(dx) + "," + std::to_string(dy));
  }
  void LeftDown() override { events.emplace_back("down"); }
  void LeftUp() override { events.emplace_back("up"); }
  std::vector<std::string> events;
};

class FakeView final : public ICanvasView {
 public:
  void ShowCanvas(const QRect& region) override {
    ++shows;
    lastRegion = region;
  }
  void PlaceCursor(QPoint canvasPoint) override { cursor.push_back(canvasPoint); }
  int shows = 0;
  QRect lastRegion;
  std::vector<QPoint> cursor;
};
