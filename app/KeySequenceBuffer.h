#pragma once

#include <QString>
#include <QtGlobal>

// The hidden key sequence that reveals the vendor-information line: Ctrl,
// then V, A, X, L, O. Every key press is fed in as its virtual-key code.
// Ctrl restarts the buffer; other keys are appended while it has fewer than
// 12 characters; a mistyped sequence therefore leaves it full until the next
// Ctrl. Lives for the whole process.
class KeySequenceBuffer {
 public:
  static constexpr int kControl = 0x11;

  // Returns whether the buffer now holds the whole sequence.
  bool Feed(int virtualKey);
  const QString& text() const { return m_buffer; }

 private:
  QString m_buffer;
};

// The virtual-key code of a Qt key: letters and digits are their upper-case
// character, the modifiers and common keys their usual codes, anything else
// 0xFF.
int VirtualKeyCode(int qtKey);

// The virtual-key code of a key press, as hotkeys and the hidden sequence
// match it. A Latin letter or a digit of the keyboard's own layout counts as
// that letter (so F is F on every Latin layout). Any other key (a Cyrillic or
// Greek letter, ...) counts as the letter or digit at its position on the
// keyboard, read from its native scan code, so the hotkeys work under every
// layout. xKeycodes: the scan codes are X keycodes (the kernel's key code +
// 8), as on X11 and Wayland; otherwise the position is not used.
int VirtualKeyOfPress(int qtKey, quint32 nativeScanCode, bool xKeycodes);
