#pragma once

#include <functional>
#include <memory>
#include <string>

#include "system/ISystemPointer.h"

// The system pointer for mouse mode: a uinput device where /dev/uinput is
// usable, else XTest on an X11 display, else one that moves nothing and says
// so once through `log`.
std::unique_ptr<ISystemPointer> CreateSystemPointer(const std::function<void(const std::string&)>& log);
