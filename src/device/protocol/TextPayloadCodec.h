#pragma once

#include <QByteArray>
#include <QList>
#include <QVariant>

// The wire codec of every payload: each value as text, ended by 0x03. Strings
// travel as ASCII (backslash and 0x03 escaped, bytes of 0x80 and above dropped),
// integers and bools in decimal; values of any other type are not written.
class TextPayloadCodec
{
public:
    TextPayloadCodec() = delete;

    // What an encoding could not carry, so the caller can say so.
    struct EncodeReport
    {
        QList<int> lossyFields; // string values that lost non-ASCII characters
        QList<int> skippedFields; // values of a type the codec does not write
    };

    static QByteArray encode(const QList<QVariant>& values, EncodeReport* report = nullptr);

    // One text field with its terminator; lossy tells whether characters were dropped.
    static void appendText(QByteArray& out, const QString& text, bool* lossy = nullptr);

    // Fields in the form the codec writes integers in (decimal digits, an
    // optional leading "-", no leading zeros) become qlonglong, every other
    // field a string: "007" stays text, and still reads as 7 through toInt().
    static QList<QVariant> decode(const QByteArray& bytes);

    static constexpr char kTerminator = 0x03;
    static constexpr char kEscape = '\\';
    static constexpr char kEscapedTerminator = '3';
};
