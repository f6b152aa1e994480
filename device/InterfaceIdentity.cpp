/*
 * Builds each identity as narrow ASCII text, piece by piece, and widens it to UTF-16 only at the
 * end. The two public functions share the bus and id prefix, and no state is kept.
 */
#include "device/InterfaceIdentity.h"

#include <cstdio>

namespace {

// Each char becomes one UTF-16 unit without decoding, so the instance text must be ASCII too.
std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

std::string Ids(const char* bus, uint16_t vendorId, uint16_t productId) {
  char text[40];
  std::snprintf(text, sizeof text, "%s#vid_%04x&pid_%04x", bus, vendorId, productId);
  return text;
}

}  // namespace

std::u16string HidIdentity(uint16_t vendorId, uint16_t productId, int interfaceNumber, int collection,
                           int collectionCount, const std::string& instance) {
  std::string text = Ids("hid", vendorId, productId);
  char part[16];
  // A number outside 0 to 99 leaves the part out, so it stays two digits wide.
  if (interfaceNumber >= 0 && interfaceNumber <= 99) {
    std::snprintf(part, sizeof part, "&mi_%02d", interfaceNumber);
    text += part;
  }
  // Collection 2 of 2 gives "&col02"; a sole collection gets no part.
  if (collectionCount > 1 && collection >= 1 && collection <= 99) {
    std::snprintf(part, sizeof part, "&col%02d", collection);
    text += part;
  }
  return Widen(text + "#" + instance);
}

std::u16string UsbIdentity(uint16_t vendorId, uint16_t productId, int interfaceNumber, const std::string& instance) {
  std::string text = Ids("usb", vendorId, productId);
  char part[16];
  if (interfaceNumber >= 0 && interfaceNumber <= 99) {
    std::snprintf(part, sizeof part, "&mi_%02d", interfaceNumber);
    text += part;
  }
  return Widen(text + "#" + instance);
}
