#pragma once

#include <QMetaObject>
#include <QObject>
#include <utility>

// The one way work reaches the GUI thread from another thread (the device
// worker, the recorder's and the store's threads, a background job): queued
// to the thread of `context` (a window object, or qApp), run there in the
// order it was posted, and dropped by Qt when `context` is destroyed first.
// The caller never waits. Objects whose work needs no context of the window
// post with qApp and check their own QPointer when the work runs.
template <typename Work>
void PostToGui(QObject* context, Work&& work) {
  QMetaObject::invokeMethod(context, std::forward<Work>(work), Qt::QueuedConnection);
}
