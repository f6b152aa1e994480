#pragma once

#include <json/value.h>

#include <string>
#include <vector>

// The check station's keys of QC.cfg (beside those QcConfig reads):
//   "Station": the station's name in every stored result (text, at most 200
//       bytes); the host name when missing or empty.
//   "ResultServer": a PostgreSQL connection string ("host=qc-db dbname=qc
//       user=station7", or a postgresql:// address) of the fleet's results
//       server; none when missing or empty. It never holds a password: the
//       password comes from the PostgreSQL password file (~/.pgpass or
//       $PGPASSFILE), and a string with one is refused by the store.
//   "AskSerial": true to ask the operator for a serial number when a unit
//       without a USB serial number connects; false when missing.
//   "UploadSimulated": true to upload simulated and replayed checks to the
//       fleet's server as well; false when missing (they are kept on the
//       station only).
// A key of the wrong type, or a text that is too long or holds a control
// character, counts as missing.
struct StationSettings {
  static constexpr std::size_t kMaxStationBytes = 200;
  static constexpr std::size_t kMaxResultServerBytes = 4096;

  std::string station;
  std::string resultServer;
  bool askSerial = false;
  bool uploadSimulated = false;

  bool operator==(const StationSettings&) const = default;
};

// With problems given, one line is added for each key not used as written.
StationSettings InterpretStationSettings(const Json::Value& root, std::vector<std::string>* problems = nullptr);

// Reads QC.cfg at path; a missing or unreadable file gives the defaults.
StationSettings LoadStationSettings(const std::string& path);

// The host name; "station" when it cannot be read.
std::string HostName();

// The name of the account the program runs as; its numeric id when the
// account has no name.
std::string AccountName();
