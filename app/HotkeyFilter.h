#pragma once

#include <QObject>
#include <functional>

class QWidget;

// The window's hotkeys: sees every key press of one window first, whichever
// of its widgets has the focus, and tells each press once, as the key at its
// place on the keyboard (VirtualKeyOfPress), so the hotkeys work whatever
// the keyboard layout. Presses while a modal dialog is open are not told;
// every key goes on to where it was going.
//
// Thread: the GUI thread.
class HotkeyFilter final : public QObject {
 public:
  using OnKey = std::function<void(int virtualKey)>;
  // Installs itself on the application; removes itself when destroyed.
  HotkeyFilter(QWidget& window, OnKey onKey);
  ~HotkeyFilter() override;
  HotkeyFilter(const HotkeyFilter&) = delete;
  HotkeyFilter& operator=(const HotkeyFilter&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& m_window;
  OnKey m_onKey;
  bool m_scanCodesAreXKeycodes = false;    // how a key's position is read
  const QEvent* m_lastKeyEvent = nullptr;  // a key press already seen, while it travels up
  const QObject* m_lastKeyReceiver = nullptr;
};
