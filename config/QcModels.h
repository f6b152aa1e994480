#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The golden models of QcModels.json: per R&D code, what a good unit of the
// model reports about itself, which controls it has, and the thresholds its
// check uses. docs/golden-models.md describes the file.

struct GoldenModel {
  std::string rdCode;  // UTF-8, 1 to 4 characters
  std::string name;    // for people, shown beside the R&D code; may be empty; at most 200 bytes
  // The model's entry in the file as it was read, as compact JSON (no
  // indentation, no comments): what a stored result keeps of the model it
  // was checked against.
  std::string entryJson;

  // Identity: every field must equal the unit's.
  uint32_t maxX = 0;
  uint32_t maxY = 0;
  uint32_t maxPressure = 0;
  uint32_t lpi = 0;
  uint32_t penButtonCount = 0;
  uint32_t expressKeyCount = 0;
  uint32_t softKeyCount = 0;
  uint32_t productId = 0;
  std::vector<std::string> firmwareDates;           // accepted; at least one
  std::vector<std::string> secondaryFirmwareDates;  // accepted; empty: the model has none

  // Controls.
  bool pen = true;
  int expressKeys = 0;  // keys 1..N
  bool dial = false;
  bool slider = false;
  int sliderMin = 0;
  int sliderMax = 255;
  bool touch = false;
  bool bluetooth = false;  // paired over Bluetooth LE: its battery is checked

  // Thresholds.
  double pressurePercent = 95;  // of maxPressure, reached at least once
  double cornerPercent = 3;     // of each axis, for the four corners
  double minRateHz = 100;       // the median report rate's range
  double maxRateHz = 1000;
  double p99Factor = 2;    // the 99th-percentile interval at most this times the median
  double maxGapMs = 50;    // no longer interval while the pen is in proximity
  int minIntervals = 200;  // intervals measured before the timing can pass
  int minBatteryPercent = 20;

  bool operator==(const GoldenModel&) const = default;
};

struct QcModels {
  std::map<std::string, GoldenModel, std::less<>> byRdCode;

  // The model of an R&D code (UTF-8), or nullptr.
  const GoldenModel* Find(std::string_view rdCode) const;
};

struct QcModelsLoad {
  std::string path;                // the file read; empty when none was found
  std::optional<QcModels> models;  // nothing when none was found or it was refused
  std::string error;               // why it was refused: file, place and mistake; or where none was found
};

struct SettingsSearch;

// Reads the golden models from text; `fileName` names the file in messages.
// A mistake gives no models and a message such as
// "QcModels.json:7:19: models.V1k2.identity.maxX: a whole number from 0 to 4294967295".
QcModelsLoad ParseQcModels(std::string_view text, const std::string& fileName);

// Reads the file at path: a regular file, opened without waiting (a pipe is
// refused), of at most kMaxSettingsFileSize (1 MiB), in UTF-8. Messages
// echo the file's keys with control characters escaped and long keys cut.
QcModelsLoad LoadQcModels(const std::string& path);

// QcModels.json where the golden models are looked for (beside the program,
// the user's and the station's config folders, then the shipped data folder:
// StationFolders::models); when there is none, path is empty and error names
// the folders looked in (NoQcModelsText).
QcModelsLoad FindAndLoadQcModels();
QcModelsLoad FindAndLoadQcModels(const SettingsSearch& folders);

// "no QcModels.json in /opt/qc, /home/qc/.config/ostrelix, /etc/ostrelix,
// /usr/share/ostrelix": the folders of the search that are known.
std::string NoQcModelsText(const SettingsSearch& folders);
