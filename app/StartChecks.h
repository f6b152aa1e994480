#pragma once

#include <QString>

struct CommandLine;

// Checks made before a run starts, so that a mistake shows at once and not
// when the run ends.

// The files the options will write (the trace, the screenshot, the probe's
// recording), under the rule for the program's files (config/TargetFile.h):
// an empty text when each can be written, else a one-line message naming the
// first that cannot and why. Two options that name one file (an output and
// another output, the results store or the file --simulate reads) are
// refused as well.
QString CheckOutputFiles(const CommandLine& options);
