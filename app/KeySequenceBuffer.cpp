#include "app/KeySequenceBuffer.h"

#include <Qt>
#include <string_view>

bool KeySequenceBuffer::Feed(int virtualKey) {
  if (virtualKey == kControl) {
    m_buffer = QStringLiteral("CONTROL");
  } else if (m_buffer.size() < 12) {
    m_buffer.append(QChar(static_cast<char16_t>(virtualKey)));
  }
  return m_buffer == QLatin1String("CONTROLVAXLO");
}

int VirtualKeyCode(int qtKey) {
  if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)) {
    return qtKey;  // Qt's codes for these are their ASCII upper-case characters
  }
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
    return 0x70 + (qtKey - Qt::Key_F1);
  }
  switch (qtKey) {
    case Qt::Key_Control:
      return 0x11;
    case Qt::Key_Shift:
      return 0x10;
    case Qt::Key_Alt:
      return 0x12;
    case Qt::Key_Backspace:
      return 0x08;
    case Qt::Key_Tab:
      return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 0x0D;
    case Qt::Key_Escape:
      return 0x1B;
    case Qt::Key_Space:
      return 0x20;
    case Qt::Key_Left:
      return 0x25;
    case Qt::Key_Up:
      return 0x26;
    case Qt::Key_Right:
      return 0x27;
    case Qt::Key_Down:
      return 0x28;
    case Qt::Key_Delete:
      return 0x2E;
    default:
      return 0xFF;
  }
}

namespace {

// The letters and digits of the main block by their X keycode (the Linux
// input layer's key code + 8), as they sit on a US keyboard.
int LetterAtXKeycode(quint32 keycode) {
  struct Row {
    quint32 first;  // the keycode of the row's first key
    std::string_view keys;
  };
  static constexpr Row kRows[] = {{10, "1234567890"}, {24, "QWERTYUIOP"}, {38, "ASDFGHJKL"}, {52, "ZXCVBNM"}};
  for (const Row& row : kRows) {
    if (keycode >= row.first && keycode - row.first < row.keys.size()) {
      return row.keys[keycode - row.first];
    }
  }
  return 0;
}

}  // namespace

int VirtualKeyOfPress(int qtKey, quint32 nativeScanCode, bool xKeycodes) {
  const int code = VirtualKeyCode(qtKey);
  if (code != 0xFF || !xKeycodes) {
    return code;
  }
  const int letter = LetterAtXKeycode(nativeScanCode);
  return letter != 0 ? letter : code;
}
