#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "device/IReportTap.h"
#include "record/HidRecording.h"
#include "record/IReportDescriptorSource.h"
#include "record/Recorder.h"

// Records each connection the device worker makes: a tap on the worker's
// reads that turns the connection's facts into the recording's identity and
// hands each report to a Recorder.
//
// The identity: the carrier, the raw answers and what was decoded from
// them, the program's version and the unit's USB serial number when it has
// one (which also names the file); N:
// is the product name, I: the bus (5 for Bluetooth LE, else 3 for USB) and
// the ids; R: the tablet's own report descriptor for the HID carrier (from
// the descriptor source), else, and when that cannot be read, a descriptor
// of the 12-byte report (the file then says so). Over Bluetooth LE the
// worker hands 14 bytes of which the report is the first 12: those are
// recorded.
//
// Recording can be turned off and on at any time (SetEnabled, any thread):
// off ends the open recording at the next report or close ("recording
// turned off"); on starts a recording of the open connection at its next
// report.
//
// Threads: the IReportTap calls on the device worker (see there); SetEnabled
// and enabled() on any thread.
class ConnectionRecorder final : public IReportTap {
 public:
  struct Options {
    std::string programVersion;
    IReportDescriptorSource* descriptors = nullptr;  // null: built descriptors only
  };

  ConnectionRecorder(Recorder& recorder, Options options, bool enabled = true);

  void SetEnabled(bool enabled) { m_enabled.store(enabled); }
  bool enabled() const { return m_enabled.load(); }

  void OnConnectionOpened(const ConnectionFacts& facts, int64_t nowNs) override;
  void OnReportRead(const uint8_t* bytes, int32_t length, int64_t readNs) override;
  void OnConnectionClosed(int64_t nowNs, const char* reason) override;

  // The recording's identity for a connection (its report descriptor read
  // from source when given).
  static RecordingIdentity IdentityOf(const ConnectionFacts& facts, const std::string& programVersion,
                                      IReportDescriptorSource* source);

 private:
  // Starts or ends the recording to follow the switch; whether one is open.
  bool Follow(int64_t nowNs);

  Recorder& m_recorder;
  Options m_options;
  std::atomic<bool> m_enabled;
  // The worker's.
  std::optional<RecordingIdentity> m_identity;  // the open connection's
  Carrier m_carrier = Carrier::Hid;
  bool m_recording = false;
};
