#pragma once

#include <string>
#include <vector>

// A node that discovery matched as the tablet's but that could not be opened.
struct RefusedNode {
  std::u16string identity;  // the identity text discovery matched on
  std::string node;         // the system's node, as the backend opens it (/dev/hidraw3, usb:1:5:0)
  int error = 0;            // the system's error number: EACCES (no access rights), EBUSY (held elsewhere), ...
  bool operator==(const RefusedNode&) const = default;
};

// Where the search for a tablet stands, after each connection attempt.
struct ConnectionStatus {
  enum class State {
    Searching,  // no matching node
    Refused,    // matching nodes, none of which could be opened (see refused)
    Connected,  // a tablet is connected through identity and node
  };
  State state = State::Searching;
  std::vector<RefusedNode> refused;  // Refused: each node once, in discovery's order
  std::u16string identity;           // Connected
  std::string node;                  // Connected
  std::string serialNumber{};        // Connected: the unit's USB serial number, empty when it has none
  bool operator==(const ConnectionStatus&) const = default;
};

// Told each change of the connection status, on the device worker thread
// (before the handler hears of a connection). The status is valid only
// during the call. The device layer does not own its observer.
class IConnectionObserver {
 public:
  virtual void OnConnectionStatus(const ConnectionStatus& status) = 0;

 protected:
  ~IConnectionObserver() = default;
};
