#pragma once

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <fstream>
#include <string>

// The program (OSTRELIX_BINARY) copied into a test's folder with the
// station's golden models beside it, as shipped, for end-to-end tests of the
// check: the copy is a portable program, so its results.sqlite is kept in
// that folder too.
//
// The station's own delays are not the unit's, so a busy machine gives no
// timing failure. Sanitizer builds, several times slower, may leave the
// station too busy to judge the timing at all (an honest ERROR); there the
// spread and gap limits are widened (the rules are tested on their own), the
// rate's range stays.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSlowBuild = true;
#else
inline constexpr bool kSlowBuild = false;
#endif

inline QString ProgramWithModels(const QTemporaryDir& dir) {
  const QString program = dir.filePath("ostrelix");
  if (!QFile::copy(QStringLiteral(OSTRELIX_BINARY), program)) return {};
  std::ifstream in(OSTRELIX_SOURCE_DIR "/res/QcModels.json");
  Json::Value models;
  std::string errors;
  if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &models, &errors)) return {};
  for (const std::string& code : models["models"].getMemberNames()) {
    if (!kSlowBuild) break;
    models["models"][code]["thresholds"]["p99Factor"] = 100;
    models["models"][code]["thresholds"]["maxGapMs"] = 5000;
  }
  QFile out(dir.filePath("QcModels.json"));
  if (!out.open(QIODevice::WriteOnly)) return {};
  out.write(QByteArray::fromStdString(Json::writeString(Json::StreamWriterBuilder(), models)));
  return program;
}
