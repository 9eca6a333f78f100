#pragma once

#include "osc/OscMessage.h"

#include <QVariant>
#include <QVariantList>

// The program's values (QVariant) on either side of an OSC argument.
namespace OscVariant {

// bool -> T/F; int, qlonglong -> i (narrowed); double, float -> f; QString,
// QByteArray -> s. Anything else is sent as its text form after a warning.
OscValue toOsc(const QVariant& value);
QList<OscValue> toOsc(const QVariantList& values);

// b -> QByteArray, c -> QChar, r -> QColor, f -> float, d -> double, i -> int,
// h -> qlonglong, T/F -> bool, s/S -> QString, t -> QDateTime (UTC). N, I and m
// become an invalid QVariant in their place.
// Values of unsupported types in one message.
struct Unsupported
{
    int count = 0;
    int firstCode = 0; // the type code of the first
};
// One warning per message; or none, when the caller takes `unsupported` to report.
QVariantList fromOsc(const QList<OscValue>& values, Unsupported* unsupported = nullptr);
// The warning for them: "Unsupported OSC value type:" and the first code.
void warnUnsupported(const Unsupported& unsupported);

} // namespace OscVariant
