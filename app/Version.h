#pragma once

#include <string>
#include <string_view>

// The program's version, from one place: the project version set in
// CMakeLists.txt, and the git description of the checkout it was built from.
// Shown by --version, the About box, the log's first line and the probe.

// "0.1.0".
std::string_view ProjectVersion();

// `git describe --tags --always --dirty` of the sources at build time, such as
// "0984991" or "v0.1.0-3-g0984991-dirty"; empty when they were not a git
// checkout.
std::string_view GitDescription();

// "0.1.0 (0984991)", or "0.1.0" without a git description.
std::string VersionText();

// What --version prints: "ostrelix 0.1.0 (0984991)\n".
std::string VersionBanner();
