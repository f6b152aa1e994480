#pragma once

#include <string>

// The text about the settings files that the window's help command shows:
// six lines, each ended by a line feed followed by a carriage return.
std::u16string ConfigHelpText();
