#pragma once

// Turns the recording of connections on and off (docs/recordings.md). A
// seam between the window's menu and the recorder. Any thread.
class IRecordingSwitch {
 public:
  virtual ~IRecordingSwitch() = default;
  virtual bool recordingOn() const = 0;
  virtual void SetRecordingOn(bool on) = 0;
};
