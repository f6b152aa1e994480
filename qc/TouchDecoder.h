#pragma once

#include <QPoint>
#include <QRgb>
#include <QString>
#include <optional>

class ICanvas;
struct DeviceInfo;
struct TabletReport;

// Touch points and touch gestures of tablets with a touch surface.
//
// A touch report does not clear the gesture line: a gesture's name stays
// until the next recognised gesture or a clear of the canvas.

// Touch point (byte 1 = 0x90): "Touch" at (50, 500) and a 2 x 2 dot in the
// pen colour where the finger is. Returns the dot's canvas point (where the
// cursor goes), or nothing when the tablet's range is unknown.
std::optional<QPoint> DrawTouch(ICanvas& canvas, const TabletReport& report, const DeviceInfo& tablet, QRgb penColor);

// Gesture (byte 1 = 0xE1): the gesture's name at (100, 680) over as many
// blanks as the longest name is wide (24).
// Codes not in the table are ignored.
void DrawGesture(ICanvas& canvas, const TabletReport& report);

// The name of a gesture code, or an empty text when the code is unknown.
QString GestureName(uint16_t code);
