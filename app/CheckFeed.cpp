#include "app/CheckFeed.h"

#include <QMetaObject>

CheckFeed::CheckFeed(Sink sink, QObject* parent)
    : QObject(parent),
      m_sink(std::move(sink)),
      m_queue(kMaxQueued, [this] { QMetaObject::invokeMethod(this, &CheckFeed::Drain, Qt::QueuedConnection); }) {}
