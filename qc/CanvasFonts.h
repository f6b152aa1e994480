#pragma once

#include <QFont>

// The two fonts of the QC screen: a Hei face with cells 20 pixels high and
// 10 wide (panel and live lines) and 40 by 20 (the key line of vendor key
// reports). Needs a QGuiApplication.
struct CanvasFonts {
  QFont panel;
  QFont key;

  static CanvasFonts Create();
  // The first installed Hei family, monospaced ones first: the live lines
  // erase older text by drawing blanks over it, which needs every Latin
  // character as wide as a blank. Empty when none is installed (Qt then
  // picks a default).
  static QString HeiFamily();
};
