/*
 * Encodes an image in memory and hands the finished bytes to a CheckedWriter, which puts them on
 * disk. The file name alone picks the format, and each step that fails sets *why and ends the
 * save.
 */
#include "app/Screenshot.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <string>

#include "config/CheckedWriter.h"

const char* ScreenshotFormat(const QString& fileName) {
  if (fileName.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) return "PNG";
  if (fileName.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
      fileName.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive)) {
    return "JPEG";
  }
  return nullptr;
}

bool SaveScreenshot(const QImage& image, const QString& path, QString* why) {
  const QString name = QStringLiteral("the screenshot ") + path;
  // Settled before the encoding, so a name with another ending costs no work and touches no file.
  const char* format = ScreenshotFormat(path);
  if (format == nullptr) {
    *why = QStringLiteral("cannot write %1: its name ends in neither .png nor .jpg nor .jpeg").arg(name);
    return false;
  }
  // Encoded in memory first: Qt's writers write to a device as they go, and
  // the file is to get its name only when it is whole.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter encoder(&buffer, format);
  if (!encoder.write(image)) {
    *why = QStringLiteral("cannot encode %1 as %2: %3").arg(name, QLatin1String(format), encoder.errorString());
    return false;
  }
  // Declared before the writer because the writer's callback holds a reference to it: locals go in
  // reverse order, so it outlives the writer. Open gives its reason through refused instead.
  std::string told;
  CheckedWriter file(name.toStdString(), [&told](const std::string& message) { told = message; });
  std::string refused;
  if (!file.Open(path.toStdString(), TargetFile::Mode::Replace, TargetFile::Access::Shared, &refused)) {
    *why = QStringLiteral("cannot write %1: %2").arg(name, QString::fromStdString(refused));
    return false;
  }
  // Close counts as part of the write, so its failure is reported like one of Write. It is not
  // called here when Write has failed.
  if (!file.Write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))) || !file.Close()) {
    *why = QString::fromStdString(told);
    return false;
  }
  return true;
}
