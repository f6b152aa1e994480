#pragma once

#include <QString>

class QImage;

// The format a screenshot is written in, as its name says (any letter case):
// "PNG" for .png, "JPEG" for .jpg and .jpeg; nullptr for any other name.
const char* ScreenshotFormat(const QString& fileName);

// Writes image to path in the format its name says, under the rule for the
// program's files (config/TargetFile.h): encoded whole first, written beside
// the target and renamed over it, so a failure leaves what was there; a
// link, device, FIFO or folder at path is refused. False with a one-line
// message ("cannot write the screenshot shot.png: it is a symbolic link").
bool SaveScreenshot(const QImage& image, const QString& path, QString* why);
