#pragma once

#include <span>
#include <string>

#include "app/CommandIds.h"

// The window's commands, one row each: where the command sits (a menu, a
// toolbar, both or neither), its caption and tip, and the key that runs it.
// The window builds its menus and toolbars from these rows in their order,
// dispatches by id, and Help > Keys and commands lists them; the handler of
// each id is bound in one place in the window (CZemtaQCDlg::BindCommands).
//
// A command in a menu and on a toolbar is one action: one enabled state,
// one tick.
enum class CommandMenu { None, View, Function, Check, Help };
enum class CommandBar { None, Tools, Check };

struct WindowCommand {
  int id = 0;
  CommandMenu menu = CommandMenu::None;
  const char* caption = nullptr;  // the menu item's text, UTF-8 (null: in no menu)
  CommandBar bar = CommandBar::None;
  const char* tip = nullptr;  // the button's tip, or what a key-only command does
  char key = 0;               // the hotkey (by its place on the keyboard), 0: none
  bool menuSeparatorBefore = false;
  bool barSeparatorBefore = false;
  bool checkable = false;
};

// Every command, menus' and toolbars' in their order.
std::span<const WindowCommand> WindowCommands();
// The row of id, or null.
const WindowCommand* FindWindowCommand(int id);
// The row whose hotkey is key (an upper-case letter), or null.
const WindowCommand* FindHotkeyCommand(int key);
// The menus' titles, as the menu bar shows them.
const char* CommandMenuTitle(CommandMenu menu);
// "Keys and commands": one line per hotkey, then one per menu item, in the
// table's order.
std::string WindowCommandsHelp();
