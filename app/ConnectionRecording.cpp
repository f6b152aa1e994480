/*
 * Ties a recorder and its tap together for one program run, with the output going either to a
 * folder or to one named file. The two factories differ only in the target they build; Attach then
 * hooks the tap into the device manager. Finish takes the chain apart from the tap back to the
 * recorder, and the fault count outlives both.
 */
#include "app/ConnectionRecording.h"

#include "app/Version.h"
#include "config/SettingsFolders.h"
#include "device/DeviceManager.h"
#include "record/NamedFileTarget.h"

QString DefaultRecordingsFolder() {
  const std::string data = SystemStationFolders().dataFolder;
  return data.empty() ? QString() : QString::fromStdString(data + "/recordings");
}

std::unique_ptr<ConnectionRecording> ConnectionRecording::ToFolder(const std::string& folder, RecordingLimits limits,
                                                                   bool on, MessageSink messages) {
  // The constructor is private, which std::make_unique cannot reach, hence the plain new.
  return std::unique_ptr<ConnectionRecording>(new ConnectionRecording(std::make_unique<RecordingFolder>(folder, limits),
                                                                      limits.maxFileBytes, on, std::move(messages)));
}

std::unique_ptr<ConnectionRecording> ConnectionRecording::ToFile(const std::string& path, RecordingLimits limits,
                                                                 MessageSink messages) {
  return std::unique_ptr<ConnectionRecording>(
      new ConnectionRecording(std::make_unique<NamedFileTarget>(path), limits.maxFileBytes, true, std::move(messages)));
}

ConnectionRecording::ConnectionRecording(std::unique_ptr<IRecordingTarget> target, uint64_t maxFileBytes, bool on,
                                         MessageSink messages)
    : m_target(std::move(target)) {
  Recorder::Options options;
  options.maxFileBytes = maxFileBytes;
  // The recorder works on *m_target, so the target is declared before it and is destroyed after
  // it.
  m_recorder = std::make_unique<Recorder>(*m_target, options, std::move(messages));
  // The serial number comes with the verdict's checks; none until then.
  m_tap =
      std::make_unique<ConnectionRecorder>(*m_recorder, ConnectionRecorder::Options{VersionText(), &m_descriptors}, on);
}

ConnectionRecording::~ConnectionRecording() {
  Finish();
}

// A second call, such as the destructor's after an explicit one, finds no recorder and just
// returns the kept count.
uint64_t ConnectionRecording::Finish() {
  if (m_recorder) {
    // The tap was built on *m_recorder, so it goes first.
    m_tap.reset();
    m_recorder->Finish();  // ends an open recording and writes everything out
    // Read after the recorder's Finish, so faults met while writing out the rest are counted too.
    m_faultsAtFinish = m_recorder->faultTotal();
    m_recorder.reset();
  }
  return m_faultsAtFinish;
}

void ConnectionRecording::Attach(DeviceManager& manager, IReportDescriptorSource* descriptors) {
  // Set before the tap is added, so no read reaches the tap while the source is still undecided.
  m_descriptors.chosen = descriptors;
  manager.AddReportTap(m_tap.get());
}
