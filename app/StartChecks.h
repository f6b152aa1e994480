#pragma once

#include <QString>

struct CommandLine;

// Checks made before a run starts, so that a mistake shows at once and not
// when the run ends.

// The files the options will write (the screenshot, the trace): an empty
// text when each can be written, else a one-line message naming the first
// that cannot and why.
QString CheckOutputFiles(const CommandLine& options);
