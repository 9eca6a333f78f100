#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The argument types of OSC 1.0 and its common extensions. The numbers are the
// codes our log lines print for a value type.
enum class OscType : int {
    Blob = 0,
    Char = 1,
    Colour = 2,
    Float = 3,
    Double = 4,
    Int32 = 5,
    Int64 = 6,
    True = 7,
    False = 8,
    Nil = 9,
    Infinitum = 10,
    Midi = 11,
    String = 12,
    Symbol = 13,
    TimeTag = 14,
};

// One OSC argument. Integer-like payloads (i, h, c, the RGBA colour, the MIDI
// bytes, the NTP time tag) sit in `integer`, f and d in `real`, strings (UTF-8)
// and blobs in `bytes`.
struct OscValue
{
    OscType type = OscType::Nil;
    qint64 integer = 0;
    double real = 0.0;
    QByteArray bytes;

    static OscValue of(OscType type, qint64 integer = 0)
    {
        OscValue v;
        v.type = type;
        v.integer = integer;
        return v;
    }
    static OscValue ofReal(OscType type, double real)
    {
        OscValue v;
        v.type = type;
        v.real = real;
        return v;
    }
    static OscValue ofBytes(OscType type, QByteArray bytes)
    {
        OscValue v;
        v.type = type;
        v.bytes = std::move(bytes);
        return v;
    }
    static OscValue ofBool(bool b) { return of(b ? OscType::True : OscType::False); }

    friend bool operator==(const OscValue& a, const OscValue& b)
    {
        return a.type == b.type && a.integer == b.integer && a.real == b.real && a.bytes == b.bytes;
    }
};

// One OSC message: its address pattern and its arguments in order.
struct OscMessage
{
    QString address;
    QList<OscValue> values;
};
