/*
 * Follows one connection at a time and passes its reports to the Recorder while recording is
 * switched on. OnConnectionOpened stores the identity, and Follow, called there and again before
 * each report, compares the switch with m_recording and begins or ends the recording to match.
 * OnConnectionClosed ends an open recording and drops the identity, without which Follow cannot
 * begin another.
 */
#include "record/ConnectionRecorder.h"

#include <algorithm>
#include <chrono>

#include "config/TextConversions.h"
#include "record/TabletReportDescriptor.h"

ConnectionRecorder::ConnectionRecorder(Recorder& recorder, Options options, bool enabled)
    : m_recorder(recorder), m_options(std::move(options)), m_enabled(enabled) {}

RecordingIdentity ConnectionRecorder::IdentityOf(const ConnectionFacts& facts, const std::string& programVersion,
                                                 IReportDescriptorSource* source) {
  RecordingIdentity id;
  id.ours = true;
  id.carrier = facts.carrier;
  id.programVersion = programVersion;
  id.answers = facts.answers;
  id.info = facts.info;
  id.productName = facts.productName;
  id.battery = facts.battery;
  id.serial = facts.serialNumber;
  id.name = WideToUtf8(facts.productName);
  id.hasIds = true;
  id.bus = facts.carrier == Carrier::Ble ? HidBus::kBluetooth : HidBus::kUsb;
  id.vendorId = static_cast<uint16_t>(facts.info.vendorId);
  id.productId = static_cast<uint16_t>(facts.info.productId);
  if (facts.carrier == Carrier::Hid && source != nullptr) {
    std::string error;
    if (auto descriptor = source->ReadReportDescriptor(facts.osPath, &error)) {
      id.reportDescriptor = std::move(*descriptor);
    }
  }
  // Reached for USB and Bluetooth LE, with no source, and after a failed or empty read; the error
  // text is dropped because the built descriptor takes over.
  if (id.reportDescriptor.empty()) {
    id.reportDescriptor = BuildTabletReportDescriptor(facts.info.reportKind);
    id.descriptorBuilt = true;
  }
  return id;
}

void ConnectionRecorder::OnConnectionOpened(const ConnectionFacts& facts, int64_t nowNs) {
  m_identity = IdentityOf(facts, m_options.programVersion, m_options.descriptors);
  m_carrier = facts.carrier;
  m_recording = false;
  Follow(nowNs);
}

bool ConnectionRecorder::Follow(int64_t nowNs) {
  // Relaxed order is enough: the flag guards no other data, and a change seen late only moves the
  // start or end by a report.
  const bool wanted = m_enabled.load(std::memory_order_relaxed) && m_identity.has_value();
  if (wanted && !m_recording) {
    m_recorder.Begin(*m_identity, nowNs, std::chrono::system_clock::now());
    m_recording = true;
  } else if (!wanted && m_recording) {
    m_recorder.End(nowNs, "recording turned off");
    m_recording = false;
  }
  return m_recording;
}

void ConnectionRecorder::OnReportRead(const uint8_t* bytes, int32_t length, int64_t readNs) {
  if (!Follow(readNs)) return;
  // Over Bluetooth LE the report is the first 12 of the bytes handed on.
  if (m_carrier == Carrier::Ble) length = std::min(length, static_cast<int32_t>(kReportLength));
  m_recorder.Report(bytes, length, readNs);
}

void ConnectionRecorder::OnConnectionClosed(int64_t nowNs, const char* reason) {
  if (m_recording) m_recorder.End(nowNs, reason);
  m_recording = false;
  m_identity.reset();
}
