#pragma once

#include <QIcon>

// The toolbar's 16 x 16 button images, drawn rather than loaded: one per
// toolbar command (see CommandIds.h). An unknown command gets an empty icon.
QIcon ToolbarIcon(int command);
