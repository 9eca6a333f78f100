#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

// One field of a command payload as the protocol schema describes it, with the
// 7-bit binary codec for its type: every byte it writes (raw "bytes" aside) is
// below 0x80, so it fits inside a SysEx message.
struct PayloadField
{
    QString name;
    QString type; // as written in the schema; not validated
    bool optional = false;
    QVariant defaultValue;
    qint32 rangeMin = 0;
    qint32 rangeMax = 0;
    qint32 maxLength = 0;
    QStringList enumValues;
    QString ref; // documentation only, never resolved

    // The bytes of one value; nothing for a type the codec does not know.
    QByteArray encode(const QVariant& value) const;

    // One value read at position, which moves past what was read. An invalid
    // variant, with position unchanged, when the bytes run short or the type is
    // unknown.
    QVariant decode(const QByteArray& bytes, qint32& position) const;

    // The fixed encoded size of the type; 0 for variable or unknown sizes.
    int byteSize() const;

    friend bool operator==(const PayloadField&, const PayloadField&) = default;
};
