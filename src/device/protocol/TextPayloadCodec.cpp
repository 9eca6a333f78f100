#include "device/protocol/TextPayloadCodec.h"

#include <QMetaType>
#include <QString>

namespace {

constexpr quint8 kHighBit = 0x80;

// Only the form the codec itself writes is a number: "007" or "+5" is a name
// such as a pad's, and must read back as it was written.
QVariant fieldValue(const QByteArray& text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (ok && QByteArray::number(value) == text)
        return value;
    return QString::fromLatin1(text);
}

} // namespace

void TextPayloadCodec::appendText(QByteArray& out, const QString& text, bool* lossy)
{
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 1);
    for (const char c : utf8) {
        if (c == kEscape) {
            out.append(kEscape).append(kEscape);
        } else if (c == kTerminator) {
            out.append(kEscape).append(kEscapedTerminator);
        } else if (quint8(c) & kHighBit) {
            // The unit reads ASCII only.
            if (lossy)
                *lossy = true;
        } else {
            out.append(c);
        }
    }
    out.append(kTerminator);
}

QByteArray TextPayloadCodec::encode(const QList<QVariant>& values, EncodeReport* report)
{
    QByteArray out;
    for (int index = 0; index < values.size(); ++index) {
        const QVariant& value = values.at(index);
        switch (value.typeId()) {
        case QMetaType::QString: {
            bool lossy = false;
            appendText(out, value.toString(), &lossy);
            if (lossy && report)
                report->lossyFields.append(index);
            break;
        }
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
            out.append(QByteArray::number(value.toLongLong())).append(kTerminator);
            break;
        case QMetaType::ULongLong:
            // Written as the signed 64-bit value of its bits, as the unit reads it.
            out.append(QByteArray::number(qlonglong(value.toULongLong()))).append(kTerminator);
            break;
        case QMetaType::Bool:
            out.append(value.toBool() ? '1' : '0').append(kTerminator);
            break;
        default:
            // Not written at all: the values behind it move up one field.
            if (report)
                report->skippedFields.append(index);
            break;
        }
    }
    return out;
}

QList<QVariant> TextPayloadCodec::decode(const QByteArray& bytes)
{
    QList<QVariant> values;
    QByteArray field;
    bool escaped = false;
    for (const char c : bytes) {
        if (escaped) {
            field.append(c == kEscapedTerminator ? kTerminator : c);
            escaped = false;
        } else if (c == kEscape) {
            escaped = true;
        } else if (c == kTerminator) {
            values.append(fieldValue(field));
            field.clear();
        } else {
            field.append(c);
        }
    }
    if (!field.isEmpty())
        values.append(fieldValue(field));
    return values;
}
