#pragma once

#include <optional>
#include <string>

#include "platform/virtual/Scenario.h"
#include "record/HidRecording.h"

// A recording played by the virtual tablet: the tablet it was made from,
// plugged in, its reports at their recorded times once the program reads
// from it, and the unplug where the recording says the connection ended.
//
// The tablet: the built-in model of the recording's carrier ("hid-pen", or
// "key-pad" for key reports; "usb-vendor"; "ble-pen"), with the recorded
// vendor and product ids and identity, answering every string request with
// the recorded raw answer (a request that failed fails again). A recording
// of another tool (no comment lines of ours) gives the model's identity
// with the ids of its I: line and the name of its N: line as the product
// name; a Bluetooth bus (5) means the Bluetooth LE model.
//
// speed divides the recorded times (2: twice as fast); it must be above 0.
std::optional<Scenario> ScenarioFromRecording(HidRecording recording, double speed, std::string* error);

// The longest the replay waits for the program to read from the tablet
// before it plays anyway.
inline constexpr int kReplayHostWaitMs = 30000;
