#pragma once

#include <functional>
#include <string>

#include "config/QcConfig.h"

// QC.cfg as the program and the probe read it: beside the program, else in
// the user's config folder, else in the station's (/etc/ostrelix); one line
// to `log` says which was used. Defaults without a file.
QcConfig ReadQcConfig(const std::function<void(const std::u16string& line)>& log);
