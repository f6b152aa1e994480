#pragma once

#include <QString>
#include <cstdint>
#include <functional>

// The vendor command channel as the engineering dialog reaches it, through
// the main window. The device is asked on a thread of the channel's, never
// on the caller's: the answer, the device's result text unchanged, comes
// back later on the caller's (GUI) thread, unless the channel shuts down
// first. One command at a time: while one is under way another is refused
// (false: nothing sent, no answer).
class ICommandChannel {
 public:
  using Answer = std::function<void(const QString& result)>;
  virtual ~ICommandChannel() = default;
  // The command's low 16 bits and the whole value are sent.
  virtual bool SendFeatureCommand(int32_t command, int32_t value, Answer answer) = 0;
  // The index's low 16 bits are used.
  virtual bool DumpStringIndex(int32_t index, Answer answer) = 0;
};
