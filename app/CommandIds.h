#pragma once

// Commands of the main window's menu bar, toolbars and keys (the rows of
// app/WindowCommands.cpp say where each one sits).
namespace CommandId {
inline constexpr int kFullScreenButton = 32773;
inline constexpr int kExit = 32776;
inline constexpr int kFullScreen = 32777;
inline constexpr int kHelp = 32778;
inline constexpr int kBrushDots = 32779;
inline constexpr int kBrushFixed = 32780;
inline constexpr int kBrushPressure = 32782;
inline constexpr int kColorRed = 32783;
inline constexpr int kColorGreen = 32784;
inline constexpr int kColorBlue = 32785;
inline constexpr int kClear = 32786;
inline constexpr int kToggleTouch = 32787;
inline constexpr int kHotKeyTouch = 32790;
inline constexpr int kCloseBle = 32792;
inline constexpr int kRawData = 32794;
inline constexpr int kCustomCommand = 32796;
inline constexpr int kConfigHelp = 32798;
// The checklist's commands (menu Check; End check also on the toolbar).
inline constexpr int kEndCheck = 32810;
inline constexpr int kShowChecklist = 32811;  // shows or hides the checklist panel
inline constexpr int kExportResults = 32812;
inline constexpr int kCheckAgain = 32813;     // the attached unit's check begins again (also on the toolbar)
inline constexpr int kFoldChecklist = 32814;  // the dock folds into a slim strip, or unfolds (also on the toolbar)
inline constexpr int kTestReport = 32815;     // a PDF of the last ended check
inline constexpr int kKeysHelp = 32816;       // the keys and the menus' commands, from the command table
// Keys alone (no menu item, no button).
inline constexpr int kToggleFullScreen = 32820;
inline constexpr int kNextBrush = 32821;
inline constexpr int kNextColor = 32822;
inline constexpr int kWriteCalibration = 32823;
inline constexpr int kClearCalibration = 32824;
// Recording of connections on and off (docs/recordings.md).
inline constexpr int kRecordConnections = 32800;
}  // namespace CommandId
