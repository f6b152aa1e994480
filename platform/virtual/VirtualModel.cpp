/*
 * Reads a tablet model from JSON and encodes its identity into the bytes the virtual tablet
 * answers with, over USB strings and over Bluetooth LE. FromJson reads ids and interfaces, encodes
 * default answers, then passes the same object to ApplyOverrides, which reads the identity,
 * encodes again and lays the raw answers on top. That order matters, because EncodeAnswers
 * overwrites the entries it builds. Mistakes travel as exceptions up to FromJson or
 * ApplyOverrides, which turn them into an empty or false result and a message.
 */
#include "platform/virtual/VirtualModel.h"

#include <json/value.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "config/JsonReader.h"
#include "device/TabletProtocol.h"
#include "platform/virtual/JsonFields.h"

std::vector<std::string_view> BuiltInModelTexts();  // generated

namespace {

// A descriptor states its length in one byte, at most 255, and two of those bytes are its header:
// 255 - 2 = 253.
constexpr std::size_t kMaxAnswer = 253;  // a string descriptor's payload

using JsonFields::Error;
using JsonFields::Field;

// The built-in model files, compiled in: JSON with comments.
std::optional<Json::Value> ParseJson(std::string_view text) {
  return ReadJson(text, {.allowComments = true, .strictRoot = true, .failIfExtra = true, .rejectDupKeys = true});
}

// Each field falls back to the value the model already has, so an identity object that names only
// some fields changes only those.
void ReadIdentity(const Json::Value& id, VirtualModel& model) {
  const std::string w = "identity";
  if (!id.isObject()) {
    throw Error(w + ": an object");
  }
  JsonFields::CheckKeys(id, w,
                        {"maxX", "maxY", "maxPressure", "lpi", "penButtonCount", "expressKeyCount", "softKeyCount",
                         "paramByte13", "paramByte14", "paramByte15", "oemCode", "rdCode", "firmwareDate",
                         "secondaryFirmwareDate", "battery", "productName", "serialNumber"});
  DeviceInfo& info = model.identity;
  // The upper limit is what EncodeParameters can send: three bytes for each of the two sizes, two
  // for pressure and lpi.
  info.maxX = Field<uint32_t>(id, "maxX", info.maxX, w, 0, 0xFFFFFF);
  info.maxY = Field<uint32_t>(id, "maxY", info.maxY, w, 0, 0xFFFFFF);
  info.maxPressure = Field<uint16_t>(id, "maxPressure", info.maxPressure, w, 0, 0xFFFF);
  info.lpi = Field<uint16_t>(id, "lpi", info.lpi, w, 0, 0xFFFF);
  // The three counts are held in wider fields but sent as one byte each, so a value above 0xFF
  // would lose its high bits in the cast.
  info.penButtonCount = Field<uint16_t>(id, "penButtonCount", info.penButtonCount, w, 0, 0xFF);
  info.expressKeyCount = Field<uint16_t>(id, "expressKeyCount", info.expressKeyCount, w, 0, 0xFF);
  info.softKeyCount = Field<uint16_t>(id, "softKeyCount", info.softKeyCount, w, 0, 0xFF);
  info.paramByte13 = Field<uint8_t>(id, "paramByte13", info.paramByte13, w, 0, 0xFF);
  info.paramByte14 = Field<uint8_t>(id, "paramByte14", info.paramByte14, w, 0, 0xFF);
  info.paramByte15 = Field<uint8_t>(id, "paramByte15", info.paramByte15, w, 0, 0xFF);
  // An absent key keeps the present text. The limits below match the widths the encoders write; a
  // longer text would be cut there without notice, so it is refused here.
  const auto text = [&](const char* name, std::u16string& field, std::size_t maxLength) {
    if (id.isMember(name)) {
      field = JsonFields::Text16(id, name, w);
      if (field.size() > maxLength) {
        throw Error(w + "." + name + ": at most " + std::to_string(maxLength) + " characters");
      }
    }
  };
  text("oemCode", info.oemCode, 5);
  text("rdCode", info.rdCode, 4);
  text("firmwareDate", info.firmwareDate, 6);
  text("secondaryFirmwareDate", info.secondaryFirmwareDate, 6);
  model.battery = Field<int>(id, "battery", model.battery, w, 0, 100);
  if (id.isMember("productName")) {
    model.productName = JsonFields::Text(id, "productName", w);
  }
  if (id.isMember("serialNumber")) {
    model.serialNumber = JsonFields::Text(id, "serialNumber", w);
    // Text in a string descriptor is UTF-16, two bytes a unit: 126 units take 252 of the 253 bytes
    // there is room for.
    if (model.serialNumber.size() > 126) {
      throw Error(w + ".serialNumber: at most 126 bytes");
    }
  }
}

void ReadAnswers(const Json::Value& answers, VirtualModel& model) {
  if (!answers.isObject()) {
    throw Error("answers: an object of string index to hex bytes");
  }
  for (const std::string& key : answers.getMemberNames()) {
    // The key is text, so it is wrapped in a JSON value to go through the same range check as
    // other numbers. A string index is one byte, hence 0 to 255.
    const int index = static_cast<int>(JsonFields::Integer(Json::Value(key), "answers." + key, 0, 255));
    // Replaces the whole answer at this index, an encoded one included; indexes not named keep
    // theirs.
    model.answers[index] = JsonFields::HexBytes(answers[key], "answers." + key, 0, kMaxAnswer);
  }
}

}  // namespace

// Sixteen bytes, multi-byte numbers low byte first. A maxX of 50800 (0x00C670) becomes 70 C6 00.
// The Bluetooth reply carries the same bytes, so a change of layout here changes both.
std::vector<uint8_t> EncodeParameters(const DeviceInfo& i) {
  return {static_cast<uint8_t>(i.maxX),
          static_cast<uint8_t>(i.maxX >> 8),
          static_cast<uint8_t>(i.maxX >> 16),
          static_cast<uint8_t>(i.maxY),
          static_cast<uint8_t>(i.maxY >> 8),
          static_cast<uint8_t>(i.maxY >> 16),
          static_cast<uint8_t>(i.maxPressure),
          static_cast<uint8_t>(i.maxPressure >> 8),
          static_cast<uint8_t>(i.lpi),
          static_cast<uint8_t>(i.lpi >> 8),
          static_cast<uint8_t>(i.penButtonCount),
          static_cast<uint8_t>(i.expressKeyCount),
          static_cast<uint8_t>(i.softKeyCount),
          i.paramByte13,
          i.paramByte14,
          i.paramByte15};
}

std::vector<uint8_t> EncodeUtf16(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  // Cut to 252 bytes, not 253, so that no unit is split: 127 characters make 254 bytes, and the
  // first 126 characters remain.
  if (bytes.size() > kMaxAnswer) {
    bytes.resize(kMaxAnswer - 1);
  }
  return bytes;
}

std::vector<uint8_t> EncodeIdentification(const DeviceInfo& info) {
  // Three fields of fixed width (5, 4 and 6 characters, padded with NUL),
  // separated by one character each.
  const auto fixed = [](const std::u16string& s, std::size_t width) {
    // Cut first, then padded, so the result has exactly the given width: "ABC" at width 5 gets two
    // NULs. The separators therefore stay at fixed positions.
    std::u16string out = s.substr(0, width);
    out.resize(width, u'\0');
    return out;
  };
  // 5 + 1 + 4 + 1 + 6 = 17 characters, 34 bytes. The padding survives the joining because a
  // u16string keeps its length apart from its contents.
  return EncodeUtf16(fixed(info.oemCode, 5) + u"_" + fixed(info.rdCode, 4) + u"_" + fixed(info.firmwareDate, 6));
}

// Rounds to the nearest eighth, so reading the level back gives only an approximate percentage. 50
// gives (400 + 50) / 100 = 4 eighths, and 6 gives 98 / 100 = 0.
uint8_t EncodeBatteryByte(int percent) {
  // The tablet reports its level in eighths, as the position of one bit.
  const int eighths = std::clamp((percent * 8 + 50) / 100, 0, 8);
  // No eighths means no bit set; it needs its own case, since the shift would be by -1. Four
  // eighths give 0x08, eight give 0x80.
  return static_cast<uint8_t>(eighths == 0 ? 0u : 1u << (eighths - 1));
}

// Each pair of decimal digits becomes one binary byte: "230415" gives 23, 4, 15. A single
// character left at the end is ignored, and missing pairs are filled with 0, so the answer is
// three bytes long whatever the length of the text.
std::vector<uint8_t> EncodeSecondFirmwareDate(const std::u16string& yymmdd) {
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < yymmdd.size() && bytes.size() < 3; i += 2) {
    bytes.push_back(static_cast<uint8_t>((yymmdd[i] - u'0') * 10 + (yymmdd[i + 1] - u'0')));
  }
  bytes.resize(3, 0);
  return bytes;
}

// Two header bytes and then the sixteen of EncodeParameters, 18 in all.
std::vector<uint8_t> EncodeBleParameters(const DeviceInfo& info) {
  std::vector<uint8_t> reply{Ble::kFrameStart, Ble::kParameters};
  const std::vector<uint8_t> p = EncodeParameters(info);
  reply.insert(reply.end(), p.begin(), p.end());
  return reply;
}

std::vector<uint8_t> EncodeBleIdentification(const DeviceInfo& info) {
  // As over HID, three fields of fixed width separated by one character,
  // but one byte per character.
  std::vector<uint8_t> reply{Ble::kFrameStart, Ble::kIdentification};
  // Reads past the end of a short text as NUL and stops at the width, which keeps the reply at 2 +
  // 17 = 19 bytes. Only the low byte of each character is sent.
  const auto field = [&reply](const std::u16string& s, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      reply.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
  };
  field(info.oemCode, 5);
  reply.push_back('_');
  field(info.rdCode, 4);
  reply.push_back('_');
  field(info.firmwareDate, 6);
  return reply;
}

// Unlike the HID answer this one carries the percentage itself, so 73 is read back as 73. Values
// outside 0 to 100 are clamped.
std::vector<uint8_t> EncodeBleBattery(int percent) {
  return {Ble::kFrameStart, Ble::kBattery, 100, static_cast<uint8_t>(std::clamp(percent, 0, 100))};
}

std::vector<uint8_t> EncodeBlePenNotification(const std::vector<uint8_t>& report) {
  std::vector<uint8_t> n(Ble::kPenNotificationSize, 0);
  n[0] = Ble::kPenFrameStart;  // the tablet's own frame byte; the host does not read it
  // The report starts at byte 1, behind the frame byte. A longer report is cut at kReportLength,
  // and a shorter one leaves zeros behind it.
  for (std::size_t i = 0; i < kReportLength && i < report.size(); ++i) {
    n[1 + i] = report[i];
  }
  return n;
}

// Rewrites only the entries derived from the identity, battery and product name; answers at other
// indexes stay. Call it after changing any of those, and set bluetooth beforehand, or the
// Bluetooth replies are not built.
void VirtualModel::EncodeAnswers() {
  if (bluetooth) {
    bleReplies[Ble::kParameters] = EncodeBleParameters(identity);
    bleReplies[Ble::kIdentification] = EncodeBleIdentification(identity);
    bleReplies[Ble::kBattery] = EncodeBleBattery(battery);
  }
  answers[StringIndex::kParameters] = EncodeParameters(identity);
  answers[StringIndex::kIdentification] = EncodeIdentification(identity);
  answers[StringIndex::kProductName] = EncodeUtf16(std::u16string(productName.begin(), productName.end()));
  // An entry without bytes is still an entry, unlike the erased one below.
  answers[StringIndex::kCloseRequest] = {};
  answers[StringIndex::kBattery] = {EncodeBatteryByte(battery)};
  if (identity.secondaryFirmwareDate.empty()) {
    // Erased rather than just not written, because an earlier encoding may have left an entry.
    answers.erase(StringIndex::kSecondFirmwareDate);  // no second firmware: the request fails
  } else {
    answers[StringIndex::kSecondFirmwareDate] = EncodeSecondFirmwareDate(identity.secondaryFirmwareDate);
  }
}

UsbDeviceDescriptor VirtualModel::deviceDescriptor() const {
  UsbDeviceDescriptor d;
  d.idVendor = vendorId;
  d.idProduct = productId;
  return d;
}

bool VirtualModel::ApplyOverrides(const Json::Value& object, std::string* error) {
  try {
    if (object.isMember("identity")) {
      ReadIdentity(object["identity"], *this);
      // Must run before the raw answers are read: it would overwrite any given for the indexes it
      // encodes.
      EncodeAnswers();
    }
    if (object.isMember("answers")) {
      ReadAnswers(object["answers"], *this);
    }
    // This and usbPipe keep their present value when the key is absent.
    answerDelayMs = Field<int>(object, "answerDelayMs", answerDelayMs, "model", 0, 60000);
    usbPipe = JsonFields::Bool(object, "usbPipe", usbPipe, "model");
    if (object.isMember("refuseOpen")) {
      const Json::Value& refuse = object["refuseOpen"];
      // A value that is not a string becomes empty text and so ends in the error below.
      const std::string what = refuse.isString() ? refuse.asString() : std::string();
      if (what == "permission") {
        openError = EACCES;
      } else if (what == "busy") {
        openError = EBUSY;
      } else if (what == "no") {
        openError = 0;
      } else {
        throw Error("model.refuseOpen: \"permission\", \"busy\" or \"no\"");
      }
    }
    return true;
  } catch (const Error& e) {
    if (error != nullptr) *error = e.message();
  } catch (const Json::Exception& e) {
    if (error != nullptr) *error = e.what();
  }
  return false;
}

std::optional<VirtualModel> VirtualModel::FromJson(const Json::Value& o, std::string* error) {
  try {
    if (!o.isObject()) {
      throw Error("model: an object");
    }
    JsonFields::CheckKeys(o, "model",
                          {"name", "description", "vendorId", "productId", "hid", "usb", "bluetooth", "identity",
                           "answers", "answerDelayMs", "usbPipe", "refuseOpen"});
    VirtualModel model;
    model.name = JsonFields::Text(o, "name", "model");
    model.vendorId = Field<uint16_t>(o, "vendorId", 0, "model", 0, 0xFFFF);
    model.productId = Field<uint16_t>(o, "productId", 0, "model", 0, 0xFFFF);
    if (o.isMember("hid")) {
      const Json::Value& list = o["hid"];
      if (!list.isArray()) throw Error("model.hid: an array");
      for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const std::string w = "model.hid[" + std::to_string(i) + "]";
        if (!list[i].isObject()) throw Error(w + ": an object with \"interface\" and \"collections\"");
        JsonFields::CheckKeys(list[i], w, {"interface", "collections"});
        HidInterface iface;
        iface.number = Field<int>(list[i], "interface", 0, w, 0, 99);
        // A missing key reads as a null value, which is not an array, so it gets the same message
        // as a wrong type.
        const Json::Value& cols = list[i]["collections"];
        if (!cols.isArray() || cols.empty()) throw Error(w + ".collections: a non-empty array");
        for (Json::ArrayIndex k = 0; k < cols.size(); ++k) {
          const std::string cw = w + ".collections[" + std::to_string(k) + "]";
          if (!cols[k].isObject()) throw Error(cw + ": an object with \"usagePage\" and \"usage\"");
          JsonFields::CheckKeys(cols[k], cw, {"usagePage", "usage"});
          iface.collections.push_back({Field<uint16_t>(cols[k], "usagePage", 0, cw, 0, 0xFFFF),
                                       Field<uint16_t>(cols[k], "usage", 0, cw, 0, 0xFFFF)});
        }
        model.hid.push_back(iface);
      }
    }
    if (o.isMember("usb")) {
      const Json::Value& list = o["usb"];
      if (!list.isArray()) throw Error("model.usb: an array");
      for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const std::string w = "model.usb[" + std::to_string(i) + "]";
        if (!list[i].isObject()) throw Error(w + ": an object with \"interface\"");
        JsonFields::CheckKeys(list[i], w, {"interface"});
        model.usb.push_back(Field<int>(list[i], "interface", 0, w, 0, 99));
      }
    }
    model.bluetooth = JsonFields::Bool(o, "bluetooth", false, "model");
    // The pen data characteristic only notifies; the command one takes writes and notifies the
    // replies. The handles are constants of the model, so others can address either characteristic
    // without searching the list.
    if (model.bluetooth) {
      GattCharacteristic penData;
      penData.shortUuid = Ble::kPenDataUuid;
      penData.notifiable = true;
      penData.handle = kPenDataHandle;
      GattCharacteristic command;
      command.shortUuid = Ble::kCommandUuid;
      command.notifiable = true;
      command.writableWithoutResponse = true;
      command.handle = kCommandHandle;
      model.gattCharacteristics = {penData, command};
    }
    // Holds for Bluetooth models too: the GATT side alone does not make a tablet.
    if (model.hid.empty() && model.usb.empty()) {
      throw Error("model: needs \"hid\" or \"usb\" interfaces");
    }
    // ApplyOverrides encodes only when there is an identity object, so a model without one gets
    // its answers here. It comes after bluetooth is read, which decides whether the Bluetooth
    // replies are built.
    model.EncodeAnswers();
    // The whole model object serves as the overrides; on failure *error has already been filled
    // in.
    if (!model.ApplyOverrides(o, error)) {
      return std::nullopt;
    }
    return model;
  } catch (const Error& e) {
    if (error != nullptr) *error = e.message();
  } catch (const Json::Exception& e) {
    if (error != nullptr) *error = e.what();
  }
  return std::nullopt;
}

std::optional<VirtualModel> VirtualModel::BuiltIn(const std::string& name) {
  for (const std::string_view text : BuiltInModelTexts()) {
    const auto root = ParseJson(text);
    if (root && root->isObject() && (*root)["name"].asString() == name) {
      // The first model of that name wins. No error text is passed on, so a model that fails to
      // read looks like an unknown name.
      return FromJson(*root, nullptr);
    }
  }
  return std::nullopt;
}

// Lists names after parsing only; FromJson does not check the models here.
std::vector<std::string> VirtualModel::BuiltInNames() {
  std::vector<std::string> names;
  for (const std::string_view text : BuiltInModelTexts()) {
    if (const auto root = ParseJson(text); root && root->isObject()) {
      names.push_back((*root)["name"].asString());
    }
  }
  return names;
}
