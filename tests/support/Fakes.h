/*
 * Test doubles for time, pointer and view: the clock stands still until a test changes now, and
 * the other two append their calls to public lists.
 */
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

// Moves and button changes share one list, so their order shows: MoveAbsolute(3, 4), then
// LeftDown() leaves "move 3,4", "down".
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
  void ShowCanvas(const QRect& region) override { shown.push_back(region); }
  void PlaceCursor(QPoint canvasPoint) override { cursor.push_back(canvasPoint); }
  std::vector<QRect> shown;  // every region shown, in order
  std::vector<QPoint> cursor;
};
