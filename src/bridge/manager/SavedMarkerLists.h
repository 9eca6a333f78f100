#pragma once

#include "bridge/Marker.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// The stored form of saved marker lists and the marker rows the Logic and
// Cubase pages show. Plain functions of their input.
namespace SavedMarkerLists {

inline const QString kNameKey = QStringLiteral("name");
inline const QString kMarkersKey = QStringLiteral("markers");
constexpr int kMaxLists = 10;
// The lists' share of the settings file, whose reader sets a larger file aside
// whole: Qt writes the lists as escaped binary, at most four characters a byte
// (about two in practice), so they stay within half its bound. Ten setlists of
// 120 markers with long names take half of this.
constexpr qsizetype kMaxStoredBytes = 1024 * 1024;

// Name, start, number and the five timecode fields; bpm, key and duration are not kept.
QVariantMap toStoredMarker(const Marker& marker);
// A missing or unconvertible value gives 0 or an empty text.
Marker fromStoredMarker(const QVariantMap& stored);
QVariantMap makeList(const QString& name, const QList<Marker>& markers);
// The stored lists, without entries that are not maps or have no "markers" list
// (each skipped with a warning); anything but a list gives none.
QVariantList validLists(const QVariant& stored);
// The lists' binary form, as the settings file holds it before escaping.
qsizetype storedBytes(const QVariantList& lists);

// "HH:MM:SS:FF.SS" and "HH:MM:SS:FF", every field at least two digits.
QString positionWithSubframes(const Marker& marker);
QString positionWithFrames(const Marker& marker);
// One map per marker with "index" (from 1), "name" and "position".
QVariantList markerRows(const QList<Marker>& markers, bool withSubframes);

} // namespace SavedMarkerLists
