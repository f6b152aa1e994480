#pragma once

#include <QCursor>
#include <QImage>

// The cursor over the canvas: a 32 x 32 cross with its hot spot at (14, 14).
// Four black arms, one pixel wide and nine long, around a black 3 x 3 square
// centred on the hot spot, three pixels apart from it; arms and square have a
// one-pixel white outline; the rest is transparent.
QImage CrossCursorImage();
QCursor CrossCursor();
