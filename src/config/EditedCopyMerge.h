#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

// The edited copy of a unit's data is the unit's last complete read (the base)
// plus what the user changed on top of it, field by field. When a new complete
// read arrives, the copy is rebuilt from it and the same changes. A field that
// both the user and the unit changed is a conflict; the copy then holds the
// user's value until the user decides.
//
// Plain functions over the records' JSON forms, so they can be tested and
// driven without a manager or an event loop.
class ButtonConfiguration;

namespace EditedCopyMerge {

// A record's leaf fields, each named by its path: "name", "midiTrigger/note",
// "midiNote/2/channel". A nested record is merged, compared and imported leaf by
// leaf, so a trigger's channel, note and value are three fields.
using FieldPaths = QSet<QString>;
FieldPaths leafPaths(const QJsonObject& record);
// `onto` with every leaf `from` holds set to its value there.
QJsonObject overlayLeaves(const QJsonObject& onto, const QJsonObject& from);
// A pad's fields the user may change: everything but where the pad sits.
QJsonObject padFields(const QJsonObject& pad);

// One pad: `copy` is the edited pad; the `pinned` fields count as changed (an
// import set them), even where they equal the base. A pad the unit is never
// written with is the unit's.
QJsonObject mergePad(int index, const QJsonObject& oldBase, const QJsonObject& newBase,
    const QJsonObject& copy, const FieldPaths& pinned, bool oldBaseRead, bool* conflict);

// A read's whole pad table, on the records: `base` takes the unit's pads and
// `copy` each pad's merge, with two shortcuts that keep a full read cheap. A pad
// the unit left as it was keeps the user's record, except where the unit is
// never written; a pad the user left as it was, with no pinned field, takes the
// unit's. `conflicts` receives the pads both sides changed. True when the copy changed.
bool rebasePads(ButtonConfiguration& base, const ButtonConfiguration& unit, ButtonConfiguration& copy,
    const QHash<int, FieldPaths>& pinned, bool oldBaseRead, QList<int>* conflicts);

struct ConfigResult
{
    QJsonObject config;
    QStringList conflicts;
};
ConfigResult mergeConfig(const QJsonObject& oldBase, const QJsonObject& newBase, const QJsonObject& copy,
    const QSet<QString>& pinned, bool oldBaseRead);

// Matches the entries of `from` to those of `to` by content: first equal
// entries, then (setlists only) the same tracks under another name, then the
// same name with other tracks, then (both renamed and edited) most tracks in
// common; each in order, so duplicates pair up in order. Returns for every entry of `from` the index in `to`,
// or -1.
QList<int> matchSetlists(const QJsonArray& from, const QJsonArray& to);

// One setlist of the edited copy, in the copy's order.
struct CopySetlist
{
    int origin = -1; // index in the base it was built from; -1: the user added it
    QJsonObject setlist;
};

struct SetlistsResult
{
    QJsonArray setlists;
    QList<int> origins; // per merged setlist: its index in the new base, or -1
    bool conflict = false;
    // The user's setlists left out: the unit's all stay, and the unit holds no more.
    QJsonArray unkept;
};
// Base setlists the copy no longer holds were removed by the user. The user's
// setlist equal to one the unit added is that one.
SetlistsResult mergeSetlists(const QJsonArray& oldBase, const QJsonArray& newBase,
    const QList<CopySetlist>& copy, bool oldBaseRead, int maxSetlists);

// One setlist the user and the unit both may have changed.
QJsonObject mergeSetlist(
    const QJsonObject& oldBase, const QJsonObject& newBase, const QJsonObject& copy, bool* conflict);

} // namespace EditedCopyMerge
