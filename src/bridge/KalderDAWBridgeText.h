#pragma once

#include <QByteArray>
#include <QMetaEnum>
#include <QString>

// How the bridge's log lines print values: enumerators by their bare name.
namespace BridgeText {

template <typename E> QString enumName(E value)
{
    const char* key = QMetaEnum::fromType<E>().valueToKey(int(value));
    return key ? QString::fromLatin1(key) : QString::number(int(value));
}

} // namespace BridgeText
