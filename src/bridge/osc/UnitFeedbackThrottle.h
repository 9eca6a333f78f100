#pragma once

#include "device/protocol/IProtocolTimeSource.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

// What a peer tells the unit, coalesced per kind before it is queued for the
// unit: the first message of a quiet kind is handed on at once, and those that
// follow within the interval only replace one another, so that the newest
// leaves when the interval ends. A peer that sends 10,000 progress messages a
// second thus costs the unit at most 1000 / kIntervalMs frames a second of each
// kind, and the last word of a flood reaches it one interval after the flood.
//
// One thread (the bridge's); the interval runs on the given time source.
class UnitFeedbackThrottle
{
public:
    static constexpr int kIntervalMs = 50;
    using Send = std::function<void(const QString& command, const QVariantList& values)>;

    UnitFeedbackThrottle(QObject* owner, const std::shared_ptr<IProtocolTimeSource>& timeSource, Send send,
        int intervalMs = kIntervalMs);

    // `command` is the kind: its newest values replace any still waiting.
    void offer(const QString& command, const QVariantList& values);
    // Forgets what waits (the link to the peer closed).
    void clear();

private:
    struct Kind
    {
        QString command;
        QVariantList values;
        bool waiting = false;
        qint64 lastSentUs = 0;
        bool everSent = false;
    };

    Kind& kindFor(const QString& command);
    void hand(Kind& kind, const QVariantList& values);
    void onInterval();

    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    Send m_send;
    const int m_intervalMs;
    QList<Kind> m_kinds; // a handful: the peer's few addresses
    std::unique_ptr<IProtocolTimer> m_timer;
};
