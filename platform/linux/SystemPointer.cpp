/*
 * Tries each kind of pointer in turn and keeps the first that opens; the logging one needs
 * nothing, so the result is never null.
 */
#include "platform/linux/SystemPointer.h"

#include "platform/linux/LoggingSystemPointer.h"
#include "platform/linux/UinputPointer.h"
#include "platform/linux/XTestPointer.h"

std::unique_ptr<ISystemPointer> CreateSystemPointer(const std::function<void(const std::string&)>& log) {
  if (auto uinput = UinputPointer::Open()) {
    return uinput;
  }
  if (auto xtest = XTestPointer::Open()) {
    return xtest;
  }
  return std::make_unique<LoggingSystemPointer>(log);
}
