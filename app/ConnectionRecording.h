#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/IRecordingSwitch.h"
#include "platform/linux/SysfsReportDescriptorSource.h"
#include "record/ConnectionRecorder.h"
#include "record/Recorder.h"
#include "record/RecordingFolder.h"

class DeviceManager;

// The recordings folder: "recordings" in the station's data folder (beside
// a portable program, else $XDG_DATA_HOME/ostrelix, usually
// ~/.local/share/ostrelix); empty when no data folder is known.
QString DefaultRecordingsFolder();

// The recording of a program's connections: where the files go (the
// recordings folder, or one file the user named), the recorder with its
// writer thread and its tap on the device manager's reads.
//
// Messages (a recording that could not start or had to stop) come on the
// recorder's writer thread.
//
// Threads: made and attached on the owner's thread before the manager's
// worker starts; destroyed after the manager is stopped (its taps are
// called until then). The switch: any thread.
class ConnectionRecording final : public IRecordingSwitch {
 public:
  using MessageSink = std::function<void(const std::string& message)>;

  static std::unique_ptr<ConnectionRecording> ToFolder(const std::string& folder, RecordingLimits limits, bool on,
                                                       MessageSink messages);
  static std::unique_ptr<ConnectionRecording> ToFile(const std::string& path, RecordingLimits limits,
                                                     MessageSink messages);
  ~ConnectionRecording() override;

  // Before the manager's worker starts. `descriptors`: where the report
  // descriptors of the connections come from (the virtual bus's, for a
  // replay); null: the system's (sysfs).
  void Attach(DeviceManager& manager, IReportDescriptorSource* descriptors = nullptr);
  // The file of the latest recording ("" before the first).
  std::string lastPath() const { return m_recorder ? m_recorder->lastPath() : std::string(); }
  void Flush() {
    if (m_recorder) m_recorder->Flush();
  }
  // Recordings that a fault kept from starting or stopped.
  uint64_t faultTotal() const { return m_recorder ? m_recorder->faultTotal() : m_faultsAtFinish; }
  // After the manager is stopped: ends an open recording, writes everything
  // out and joins the writer; the recordings' faults, counted to the end.
  uint64_t Finish();

  bool recordingOn() const override { return m_tap && m_tap->enabled(); }
  void SetRecordingOn(bool on) override {
    if (m_tap) m_tap->SetEnabled(on);
  }

 private:
  ConnectionRecording(std::unique_ptr<IRecordingTarget> target, uint64_t maxFileBytes, bool on, MessageSink messages);

  std::unique_ptr<IRecordingTarget> m_target;
  // The system's report descriptors, or the source given to Attach.
  class Descriptors final : public IReportDescriptorSource {
   public:
    std::optional<std::vector<uint8_t>> ReadReportDescriptor(const std::string& osPath, std::string* error) override {
      return chosen != nullptr ? chosen->ReadReportDescriptor(osPath, error)
                               : system.ReadReportDescriptor(osPath, error);
    }
    SysfsReportDescriptorSource system;
    IReportDescriptorSource* chosen = nullptr;  // set before the worker starts
  };
  Descriptors m_descriptors;
  std::unique_ptr<Recorder> m_recorder;
  std::unique_ptr<ConnectionRecorder> m_tap;
  uint64_t m_faultsAtFinish = 0;
};
