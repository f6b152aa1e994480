/*
 * Ties the queue's wake-up to a Drain posted to the GUI thread.
 */
#include "app/CheckFeed.h"

#include "app/GuiThread.h"

CheckFeed::CheckFeed(Sink sink, QObject* parent)
    : QObject(parent), m_sink(std::move(sink)), m_queue(kMaxQueued, [this] { PostToGui(this, [this] { Drain(); }); }) {}
