#pragma once

#include <QRgb>
#include <QString>

class ICanvas;

// The unit of all text drawing on the QC screen.
struct TextItem {
  QString text;
  QRgb color = 0;
  int x = 0;  // left edge, canvas pixels
  int y = 0;  // top edge

  bool operator==(const TextItem&) const = default;
};

namespace QcColors {
inline constexpr QRgb kRed = 0xFFFF0000;
inline constexpr QRgb kGreen = 0xFF00FF00;
inline constexpr QRgb kBlue = 0xFF0000FF;
inline constexpr QRgb kGrey = 0xFF7F7F7F;
inline constexpr QRgb kBlack = 0xFF000000;
inline constexpr QRgb kWhite = 0xFFFFFFFF;
inline constexpr QRgb kHistory = 0xFF909090;  // RGB(144, 144, 144)
inline constexpr QRgb kRawData = 0xFF606060;  // RGB(96, 96, 96)
}  // namespace QcColors

// Draws the item with the canvas's current font, opaque on white.
void DrawTextItem(ICanvas& canvas, const TextItem& item);

// Every label of the screen exists in English and Chinese; the screen's
// language (English unless set otherwise) picks one.
enum class ScreenLanguage { English, Chinese };

// Set once at start-up, before the window draws; read by every label.
void SetScreenLanguage(ScreenLanguage language);
ScreenLanguage CurrentScreenLanguage();

// The text of the pair in the screen's language.
QString PickLanguageText(const QString& english, const QString& chinese);

// printf-style formatting of a label into a QString.
QString FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
