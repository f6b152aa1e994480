#pragma once

#include <string>

// Whether the X server of this display name (":0", "localhost:10.0") takes a
// connection now; the connection is closed again at once.
bool CanOpenX11Display(const std::string& name);
