#pragma once

#include <QByteArrayView>
#include <QString>

// Walks a QVariant in the stream form a settings file keeps ("@Variant(" values,
// stream version 4.0) without building it, so that a value whose declared counts
// or lengths exceed its bytes is refused before Qt's reader reserves room for them.
// Knows the types this program stores (numbers, text, bytes, lists, maps); any
// other type is refused, since its stream form cannot be checked here.
class StoredVariantCheck
{
public:
    static constexpr int kMaxDepth = 32;

    StoredVariantCheck() = delete;

    // Why the bytes cannot be read within bounds, or an empty string when they can.
    static QString problemWith(QByteArrayView streamed);
};
