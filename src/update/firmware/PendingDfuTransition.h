#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

// A unit expected to reappear in DFU mode at the USB location it left from.
struct PendingDfuTransition
{
    QString serial;
    uint32_t usbLocationId = 0;
    // Local time of recording, for the log; the age is taken from recordedAtUs.
    QDateTime recordedAt;
    // The flow's steady clock at recording.
    qint64 recordedAtUs = 0;
    // The firmware the unit ran before it was sent into DFU mode (empty: unknown);
    // the migration check judges the matched DFU device by it.
    QString firmwareVersion;
};
