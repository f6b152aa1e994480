#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/DeviceInfo.h"
#include "device/IGattBackend.h"
#include "device/UsbDeviceDescriptor.h"

namespace Json {
class Value;
}

// A virtual tablet described as data: its USB identity, its interfaces and
// collections, and the raw answers it gives to vendor string requests.
struct VirtualModel {
  struct Collection {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
  };
  struct HidInterface {
    int number = 0;
    std::vector<Collection> collections;
  };

  std::string name;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::vector<HidInterface> hid;  // HID interfaces
  std::vector<int> usb;           // vendor-specific (class 0xFF) interfaces
  // The answer to vendor string n: the string's bytes as the tablet sends
  // them (no descriptor header), at most 253 bytes.
  std::map<int, std::vector<uint8_t>> answers;
  // Delay before every string answer (a stalling tablet).
  int answerDelayMs = 0;
  // Whether the vendor interfaces have their IN endpoint (pipe 0).
  bool usbPipe = true;
  // The error every open of its nodes fails with (0: they open), as for a
  // node without access rights (EACCES) or one another program holds (EBUSY).
  int openError = 0;

  // Bluetooth LE: the HID interfaces are on the Bluetooth bus, and the
  // tablet is also a GATT peer with the service 0xFFE0 and these
  // characteristics. It answers the command frames CD <code> on the command
  // characteristic with bleReplies[code] (the whole notified value).
  bool bluetooth = false;
  std::vector<GattCharacteristic> gattCharacteristics;
  std::map<int, std::vector<uint8_t>> bleReplies;
  static constexpr uint16_t kPenDataHandle = 0x0011;
  static constexpr uint16_t kCommandHandle = 0x0014;

  // The identity the answers were built from (what the program should read
  // back, apart from battery quantisation).
  DeviceInfo identity;
  int battery = 0;
  std::string productName;
  // The USB device's serial number (its iSerialNumber string); empty: none.
  std::string serialNumber;
  // The HID report descriptor a replayed recording kept, given to a
  // recording of the replay; empty: the recorder builds the tablet's own.
  std::vector<uint8_t> reportDescriptor;

  // Reads a model object; on a mistake nothing, with *error naming the place.
  static std::optional<VirtualModel> FromJson(const Json::Value& object, std::string* error);
  // A built-in model by name ("hid-pen", "usb-vendor", "key-pad", "ble-pen").
  static std::optional<VirtualModel> BuiltIn(const std::string& name);
  static std::vector<std::string> BuiltInNames();

  // Applies "identity" and "answers" overrides (same forms as in a model).
  bool ApplyOverrides(const Json::Value& object, std::string* error);
  // Rebuilds the string answers from identity, battery and product name.
  void EncodeAnswers();
  // The device descriptor the model shows on a USB bus: its ids, USB 2.0,
  // one configuration, no descriptor strings.
  UsbDeviceDescriptor deviceDescriptor() const;
};

// Answer encodings, as a tablet writes them.
std::vector<uint8_t> EncodeParameters(const DeviceInfo& info);      // index 200
std::vector<uint8_t> EncodeIdentification(const DeviceInfo& info);  // index 201
std::vector<uint8_t> EncodeUtf16(const std::u16string& text);       // index 202
uint8_t EncodeBatteryByte(int percent);                             // index 209 (eighths)
// Bluetooth LE replies (CD, code, then the payload).
std::vector<uint8_t> EncodeBleParameters(const DeviceInfo& info);      // code 0xC8
std::vector<uint8_t> EncodeBleIdentification(const DeviceInfo& info);  // code 0xC9, 8-bit text
std::vector<uint8_t> EncodeBleBattery(int percent);                    // code 0xD1: full 100, now percent
// A 12-byte pen report as the 14-byte pen-data notification that carries it.
std::vector<uint8_t> EncodeBlePenNotification(const std::vector<uint8_t>& report);
std::vector<uint8_t> EncodeSecondFirmwareDate(const std::u16string& yymmdd);  // index 223
