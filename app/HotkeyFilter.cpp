#include "app/HotkeyFilter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "app/KeySequenceBuffer.h"

HotkeyFilter::HotkeyFilter(QWidget& window, OnKey onKey) : m_window(window), m_onKey(std::move(onKey)) {
  // X11 and Wayland give X keycodes as native scan codes; the offscreen
  // platform has no keyboard of its own, and its key events (made by tests)
  // carry X keycodes too.
  const QString platform = QGuiApplication::platformName();
  m_scanCodesAreXKeycodes = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")) ||
                            platform == QLatin1String("offscreen");
  qApp->installEventFilter(this);
}

HotkeyFilter::~HotkeyFilter() {
  qApp->removeEventFilter(this);
}

bool HotkeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    m_lastKeyEvent = nullptr;
  } else if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
             static_cast<QWidget*>(watched)->window() == &m_window && QApplication::activeModalWidget() == nullptr) {
    // A key press travels from the focus widget up to the window; act once.
    const bool travelling = event == m_lastKeyEvent && watched != m_lastKeyReceiver;
    if (!travelling) {
      m_lastKeyEvent = event;
      m_lastKeyReceiver = watched;
      const auto* key = static_cast<QKeyEvent*>(event);
      m_onKey(VirtualKeyOfPress(key->key(), key->nativeScanCode(), m_scanCodesAreXKeycodes));
    }
  }
  return false;  // every key goes on to where it was going
}
