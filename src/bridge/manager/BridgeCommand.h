#pragma once

#include "platform/hostclock/HostClock.h"

#include <QString>
#include <QVariantMap>

#include <functional>

// One named command for the bridge worker; copied into and out of the queue.
struct BridgeCommand
{
    using Callback = std::function<void(bool success)>;

    QString type;
    QVariantMap params;
    // When the command was made, in ms of the steady clock: its wait and age are
    // measured from here.
    qint64 timestampMs = HostClock::monotonicUs() / 1000;
    // Called once on the worker thread with the result; may be empty.
    Callback callback;
};
