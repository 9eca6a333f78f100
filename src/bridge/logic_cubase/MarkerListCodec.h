#pragma once

#include "bridge/Marker.h"

#include <QByteArray>
#include <QList>

// The stored form of a marker list: a compact JSON array of one object per
// marker, the field names as keys. Plain functions of their input.
namespace MarkerListCodec {

QByteArray encode(const QList<Marker>& markers);
// The first markers that encode to at most `maxBytes` (an empty list takes
// two), and how many they are in `kept`.
QByteArray encodeWithin(const QList<Marker>& markers, qsizetype maxBytes, qsizetype* kept);

struct Decoded
{
    bool isArray = false; // false: not JSON, or JSON that is not an array
    QList<Marker> markers; // the elements that were objects, in order
    int skippedElements = 0; // elements that were not objects
    int badFields = 0; // keys present with a value of the wrong type or range
};

// Never fails: what is not valid takes its default. A marker without a usable
// "number" is numbered by its place in the loaded list, from 1.
Decoded decode(const QByteArray& text);

} // namespace MarkerListCodec
