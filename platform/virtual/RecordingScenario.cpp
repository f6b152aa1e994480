#include "platform/virtual/RecordingScenario.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr std::size_t kMaxAnswer = 253;  // a string descriptor's payload

Carrier CarrierOf(const RecordingIdentity& id) {
  if (id.carrier) return *id.carrier;
  return id.hasIds && id.bus == HidBus::kBluetooth ? Carrier::Ble : Carrier::Hid;
}

const char* ModelName(Carrier carrier, uint32_t reportKind) {
  switch (carrier) {
    case Carrier::Usb:
      return "usb-vendor";
    case Carrier::Ble:
      return "ble-pen";
    case Carrier::Hid:
      break;
  }
  return reportKind == ReportKind::kVendorKeys ? "key-pad" : "hid-pen";
}

// The model's answer from a raw answer as the program received it: over HID
// the request buffer is the payload; over USB the payload follows the
// descriptor's two header bytes, bLength long in all.
std::vector<uint8_t> StringPayload(const std::vector<uint8_t>& raw, Carrier carrier) {
  std::vector<uint8_t> payload = raw;
  if (carrier == Carrier::Usb && raw.size() >= 2 && raw[1] == 0x03) {
    const std::size_t end = std::clamp<std::size_t>(raw[0], 2, raw.size());
    payload.assign(raw.begin() + 2, raw.begin() + static_cast<std::ptrdiff_t>(end));
  }
  if (payload.size() > kMaxAnswer) payload.resize(kMaxAnswer);
  return payload;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

std::optional<Scenario> ScenarioFromRecording(HidRecording recording, double speed, std::string* error) {
  if (!(speed > 0) || !std::isfinite(speed)) {
    if (error != nullptr) *error = "the replay speed must be a number above 0";
    return std::nullopt;
  }
  const RecordingIdentity& id = recording.identity;
  const Carrier carrier = CarrierOf(id);
  const uint32_t reportKind = id.info ? id.info->reportKind : ReportKind::kPen;
  auto model = VirtualModel::BuiltIn(ModelName(carrier, reportKind));
  if (!model) {
    if (error != nullptr) *error = "no built-in model for the recording's carrier";
    return std::nullopt;
  }
  if (id.info) {
    model->identity = *id.info;
    model->productName = Narrow(id.productName);
  } else if (!id.name.empty()) {
    model->productName = id.name;
  }
  if (id.battery) model->battery = *id.battery;
  model->serialNumber = id.serial;  // the unit's USB serial number, when it had one
  model->reportDescriptor = id.reportDescriptor;
  if (id.hasIds) {
    model->vendorId = id.vendorId;
    model->productId = id.productId;
  } else if (id.info && id.info->vendorId != 0) {
    model->vendorId = static_cast<uint16_t>(id.info->vendorId);
    model->productId = static_cast<uint16_t>(id.info->productId);
  }
  model->EncodeAnswers();
  // The raw answers, as they were.
  for (const auto& [index, raw] : id.answers) {
    if (carrier == Carrier::Ble) {
      if (raw) {
        model->bleReplies[index] = *raw;
      } else {
        model->bleReplies.erase(index);
      }
    } else if (raw) {
      model->answers[index] = StringPayload(*raw, carrier);
    } else {
      model->answers.erase(index);
    }
  }

  Scenario scenario;
  scenario.model = std::move(*model);
  scenario.replay = true;
  scenario.identityRecorded = id.info.has_value();
  ScenarioStep plug;
  plug.kind = ScenarioStep::Kind::Connect;
  scenario.steps.push_back(plug);
  ScenarioStep host;
  host.kind = ScenarioStep::Kind::WaitForHost;
  host.waitMs = kReplayHostWaitMs;
  // The recording started once the program had its answers; over Bluetooth
  // LE it listens to the pen data before it asks, so the answers are awaited
  // too.
  for (const auto& [index, raw] : id.answers) host.asked.push_back(index);
  scenario.steps.push_back(host);
  ScenarioStep replay;
  replay.kind = ScenarioStep::Kind::Replay;
  replay.replay = std::make_shared<const RecordedReports>(std::move(recording.reports));
  replay.speed = speed;
  replay.endUs = recording.endedUs.value_or(-1);
  scenario.steps.push_back(std::move(replay));
  // Pulled out where the tablet went; where the program stopped reading, the
  // tablet stays.
  if (recording.endedUs && recording.endReason == "disconnected") {
    ScenarioStep unplug;
    unplug.kind = ScenarioStep::Kind::Disconnect;
    scenario.steps.push_back(unplug);
  }
  return scenario;
}
