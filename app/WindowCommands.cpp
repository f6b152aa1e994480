/*
 * Holds the command table as constant data and answers questions about it: the whole list, a row
 * by id, a row by hotkey, and a help text. The lookups walk the table from the top, so the first
 * matching row wins and ids and hotkeys need to be unique. Nothing here changes at run time, so
 * calls need no order. The help text is built from the same rows, so a changed caption, tip or key
 * shows up there by itself.
 */
#include "app/WindowCommands.h"

#include <array>

namespace {

using enum CommandMenu;
using CommandBar::Tools;
namespace C = CommandId;

// Menus first in the menu bar's order; within a menu and within a toolbar
// the rows' order is the items' order.
constexpr std::array kCommands{
    WindowCommand{.id = C::kFullScreen, .menu = View, .caption = "Fullscreen تمام صفحه"},
    WindowCommand{.id = C::kExit, .menu = View, .caption = "Exit خروج ", .menuSeparatorBefore = true},
    WindowCommand{.id = C::kHotKeyTouch, .menu = Function, .caption = "HotKeyTouch快捷键触摸"},
    WindowCommand{.id = C::kCloseBle, .menu = Function, .caption = "关闭BLE"},
    WindowCommand{.id = C::kRawData, .menu = Function, .caption = "显示原始数据"},
    WindowCommand{.id = C::kCustomCommand, .menu = Function, .caption = "发送自定义命令"},
    WindowCommand{.id = C::kRecordConnections,
                  .menu = Function,
                  .caption = "Record connections",
                  .menuSeparatorBefore = true,
                  .checkable = true},
    WindowCommand{.id = C::kEndCheck,
                  .menu = Check,
                  .caption = "End check",
                  .bar = CommandBar::Check,
                  .tip = "End the check of this unit: pending items fail"},
    WindowCommand{.id = C::kCheckAgain,
                  .menu = Check,
                  .caption = "Check again",
                  .bar = CommandBar::Check,
                  .tip = "Check this unit again without unplugging it"},
    WindowCommand{.id = C::kShowChecklist, .menu = Check, .caption = "Checklist", .checkable = true},
    WindowCommand{.id = C::kFoldChecklist,
                  .menu = Check,
                  .caption = "Fold checklist",
                  .bar = CommandBar::Check,
                  .tip = "Fold the checklist into a strip (the canvas keeps its width), or unfold it",
                  .checkable = true},
    WindowCommand{.id = C::kExportResults, .menu = Check, .caption = "Export results...", .menuSeparatorBefore = true},
    WindowCommand{.id = C::kTestReport, .menu = Check, .caption = "Test report of the last check..."},
    WindowCommand{.id = C::kHelp, .menu = Help, .caption = "Help کمک"},
    WindowCommand{.id = C::kConfigHelp, .menu = Help, .caption = "更新说明"},
    WindowCommand{.id = C::kKeysHelp, .menu = Help, .caption = "Keys and commands"},
    // The toolbar's buttons.
    WindowCommand{.id = C::kFullScreenButton, .bar = Tools, .tip = "Full screen (F; F again to leave)"},
    WindowCommand{
        .id = C::kBrushDots, .bar = Tools, .tip = "Brush: dots, size follows pressure", .barSeparatorBefore = true},
    WindowCommand{.id = C::kBrushFixed, .bar = Tools, .tip = "Brush: line of fixed width"},
    WindowCommand{.id = C::kBrushPressure, .bar = Tools, .tip = "Brush: line, width follows pressure"},
    WindowCommand{.id = C::kColorRed, .bar = Tools, .tip = "Red pen", .barSeparatorBefore = true},
    WindowCommand{.id = C::kColorGreen, .bar = Tools, .tip = "Green pen"},
    WindowCommand{.id = C::kColorBlue, .bar = Tools, .tip = "Blue pen"},
    WindowCommand{.id = C::kClear, .bar = Tools, .tip = "Clear the ink (E)", .key = 'E', .barSeparatorBefore = true},
    WindowCommand{.id = C::kToggleTouch, .bar = Tools, .tip = "Show touch points: on/off", .barSeparatorBefore = true},
    // Keys alone.
    WindowCommand{.id = C::kToggleFullScreen, .tip = "full screen on or off", .key = 'F'},
    WindowCommand{.id = C::kNextBrush, .tip = "the next brush", .key = 'B'},
    WindowCommand{.id = C::kNextColor, .tip = "the next pen colour", .key = 'C'},
    WindowCommand{.id = C::kWriteCalibration,
                  .tip = "write the calibration: the last pen position becomes the middle of the tablet",
                  .key = 'W'},
    WindowCommand{.id = C::kClearCalibration, .tip = "clear the calibration", .key = 'Q'},
};

}  // namespace

// The span views the table itself, which lives as long as the program, so callers may keep it or
// pointers to its rows.
std::span<const WindowCommand> WindowCommands() {
  return kCommands;
}

// The pointer leads into the static table: the caller doesn't own it, and it stays valid. An id
// without a row gives null.
const WindowCommand* FindWindowCommand(int id) {
  for (const WindowCommand& command : kCommands) {
    if (command.id == id) return &command;
  }
  return nullptr;
}

const WindowCommand* FindHotkeyCommand(int key) {
  // Rows without a hotkey hold 0, so without this check a key of 0 would match the first of them,
  // the Fullscreen menu item.
  if (key == 0) return nullptr;
  for (const WindowCommand& command : kCommands) {
    // An exact comparison of character codes: 'E' (69) finds the row that clears the ink, while
    // 'e' (101) finds nothing.
    if (command.key == key) return &command;
  }
  return nullptr;
}

const char* CommandMenuTitle(CommandMenu menu) {
  switch (menu) {
    case View:
      return "View مشاهده";
    case Function:
      return "Function عملکرد ";
    case Check:
      return "Check";
    case Help:
      return "Help帮助";
    // No default label, so a compiler can warn when a new menu has no title here. None ends in the
    // empty text below, never null, so the result can be appended to a string.
    case CommandMenu::None:
      break;
  }
  return "";
}

// Two passes over the table. A toolbar button with neither a key nor a menu, such as a brush
// button, is in neither list.
std::string WindowCommandsHelp() {
  std::string text = "Keys:\n";
  for (const WindowCommand& command : kCommands) {
    if (command.key == 0) continue;
    text += "  ";
    text += command.key;
    text += "  ";
    // A row in a menu is named by its caption, any other by its tip. So a row with a key but no
    // menu must have a tip: appending a null pointer to a string is undefined. The E row gives "
    // E  Clear the ink (E)".
    text += command.menu != CommandMenu::None ? command.caption : command.tip;
    text += '\n';
  }
  // These keys have no row in the table, so their line is written by hand.
  text += "  Enter or Esc  quit\n";
  text += "Menus:\n";
  for (const WindowCommand& command : kCommands) {
    if (command.menu == CommandMenu::None) continue;
    text += "  ";
    text += CommandMenuTitle(command.menu);
    text += " > ";
    text += command.caption;
    // In a menu row the tip is optional, but the caption appended above is not. End check has both
    // and gives "  Check > End check: End the check of this unit: pending items fail".
    if (command.tip != nullptr) {
      text += ": ";
      text += command.tip;
    }
    text += '\n';
  }
  return text;
}
