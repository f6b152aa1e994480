#pragma once

#include <functional>
#include <string>

#include "config/QcConfig.h"

class Trace;

// QC.cfg as the program and the probe read it: beside the program, else in
// the user's config folder, else in the station's (/etc/ostrelix); one line
// to `log` says which was used. Defaults without a file. A file that is there
// but has problems (not valid JSON, a key of the wrong type, ...) is read as
// far as it goes and one warning names it and its problems (Warn, with
// trace); another warning names a QC.cfg that the one read hides, or one that
// is not a regular file.
QcConfig ReadQcConfig(const std::function<void(const std::u16string& line)>& log, Trace* trace);
