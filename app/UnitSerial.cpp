/*
 * Filters out unprintable characters, then trims before cutting, so outer spaces don't use up the
 * length.
 */
#include "app/UnitSerial.h"

#include <QString>

std::string CleanSerial(const std::string& reported) {
  QString clean;
  for (const QChar c : QString::fromUtf8(reported)) {
    if (c.isPrint()) {
      clean += c;
    }
  }
  return clean.trimmed().left(kMaxSerialLength).toStdString();
}
