/*
 * Tests a three-way merge: an old read of the unit, a newer read and the user's edited copy go in,
 * and the merged content and its conflicts come out. Setlist cases are written as short text,
 * which helpers turn into JSON for the inputs and the expected result alike, so whole objects can
 * be compared. Track cases merge a single setlist, pad cases go through ButtonConfiguration
 * objects changed in place, and the configuration is merged as one JSON object. The tests share no
 * state: each builds its inputs anew, and a function ending in _data feeds its rows to the test it
 * is named after.
 */
#include "config/EditedCopyMerge.h"

#include "device/kalder/ButtonConfiguration.h"
#include "device/kalder/KalderDataModel.h"

#include <QtTest>

using namespace EditedCopyMerge;

namespace {

// "Name/tag/n": a setlist named Name with n tracks "tag0" … whose content is
// the tag's, so a renamed setlist keeps its tracks.
QJsonObject setlistOf(const QString& spec)
{
    // value() gives an empty string for a part that is not there, so a spec without a count makes
    // a setlist without tracks instead of failing.
    const QStringList parts = spec.trimmed().split(QLatin1Char('/'));
    QJsonArray tracks;
    // The tempo differs from track to track as well as the name: "S/a/3" gives a0 at 100, a1 at
    // 101 and a2 at 102.
    for (int t = 0; t < parts.value(2).toInt(); ++t)
        tracks.append(QJsonObject { { "name", parts.value(1) + QString::number(t) }, { "bpm", 100 + t },
            { "length", 200 }, { "key", "Am" }, { "note", 0 } });
    // The track count is stored beside the tracks and must agree with them, because expected
    // setlists are compared as whole objects.
    return QJsonObject { { "name", parts.value(0) }, { "type", 0 }, { "tracks", tracks },
        { "tracksNum", int(tracks.size()) } };
}

// Parts are separated by commas, and empty ones are skipped, so an empty text gives an empty list
// and not one nameless setlist.
QJsonArray setlistsOf(const QString& specs)
{
    QJsonArray list;
    for (const QString& spec : specs.split(QLatin1Char(','), Qt::SkipEmptyParts))
        list.append(setlistOf(spec));
    return list;
}

// "origin=Name/tag/n,…": the edited copy's setlists with the base index each was built from.
QList<CopySetlist> copyOf(const QString& specs)
{
    QList<CopySetlist> copy;
    for (const QString& spec : specs.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // Splits at the first '=': "-1=Gig/g/0" gives origin -1, a setlist the user added, and the
        // spec "Gig/g/0". An item without '=' would quietly count as origin 0, since left(-1)
        // returns the whole text and toInt() then fails with 0.
        const qsizetype eq = spec.indexOf(QLatin1Char('='));
        copy.append({ spec.left(eq).trimmed().toInt(), setlistOf(spec.mid(eq + 1)) });
    }
    return copy;
}

// Compared ahead of the full arrays, so that a lost or misplaced setlist is reported by its name.
QStringList namesOf(const QJsonArray& setlists)
{
    QStringList names;
    for (const QJsonValue& s : setlists)
        names << s.toObject().value("name").toString();
    return names;
}

// Loads the complete default model from a Qt resource, which has to be linked into the test, and
// returns its pads in the form toJson() writes. Later comparisons with pads that went through
// fromJson() and toJson() rely on that form.
QJsonArray defaultPads()
{
    KalderDataModel model;
    model.loadFromJson(QStringLiteral(":/TalvixLink/TalvixLinkContent/assets/kalder_data_model_default.json"));
    return model.buttons()->toJson();
}

// Takes the array by value, so the caller's pads stay as they were and one table can serve as the
// start of several variants. at() hands out a copy of the pad, which is why the changed pad has to
// be put back. The index must be within the array.
QJsonArray withPadField(QJsonArray pads, int index, const QString& key, const QJsonValue& value)
{
    QJsonObject pad = pads.at(index).toObject();
    pad.insert(key, value);
    pads[index] = pad;
    return pads;
}

} // namespace

// The edited copy as the unit's last complete read plus the user's changes:
// setlists matched by content whatever either side added, removed or moved,
// pads and configuration field by field, and conflicts only where both sides
// changed the same field.
class tst_EditedCopyMerge : public QObject
{
    Q_OBJECT

private slots:
    void setlistsFollowBothSides_data()
    {
        // The origins in "copy" count into "oldBase", not "newBase": the merge itself has to find
        // where the unit's setlists went. "conflict" is expected only where one side's change had
        // to give way or one side dropped what the other changed.
        QTest::addColumn<QString>("oldBase");
        QTest::addColumn<QString>("newBase");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<bool>("oldBaseRead");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("conflict");

        // The user left S0 as it was, so the unit's deletion takes it away. S1 was renamed, and
        // the new name goes to the same setlist, now at index 0 of the new read.
        QTest::newRow("unit deletes one, user renamed another")
            << "S0/a/2,S1/b/2,S2/c/2" << "S1/b/2,S2/c/2" << "0=S0/a/2,1=Edited1/b/2,2=S2/c/2" << true
            << "Edited1/b/2,S2/c/2" << false;
        // With no earlier read there is nothing to compare with: the unit's setlists are all taken
        // and the user's own goes behind them.
        QTest::newRow("user adds one before the first read")
            << "" << "A/a/4,B/b/4,C/c/3" << "-1=Gig/g/0" << false << "A/a/4,B/b/4,C/c/3,Gig/g/0" << false;
        QTest::newRow("user adds one, unit renames another")
            << "A/a/2,B/b/2,C/c/2" << "R/a/2,B/b/2,C/c/2" << "0=A/a/2,1=B/b/2,2=C/c/2,-1=Gig/g/0" << true
            << "R/a/2,B/b/2,C/c/2,Gig/g/0" << false;
        // The added setlist keeps its place between its neighbours, while B, untouched by the
        // user, gets the unit's third track.
        QTest::newRow("user adds one in the middle")
            << "A/a/2,B/b/2" << "A/a/2,B/b/3" << "0=A/a/2,-1=Mid/m/1,1=B/b/2" << true
            << "A/a/2,Mid/m/1,B/b/3" << false;
        // Renaming is not moving: the unit's new order holds, and X is found through origin 1, the
        // old B, which the unit now has first.
        QTest::newRow("unit moves, user renamed") << "A/a/2,B/b/2" << "B/b/2,A/a/2" << "0=A/a/2,1=X/b/2"
                                                   << true << "X/b/2,A/a/2" << false;
        // Here the user did move setlists, so the user's order holds and the unit's new D goes to
        // the end.
        QTest::newRow("user moves, unit adds") << "A/a/1,B/b/1,C/c/1" << "A/a/1,B/b/1,C/c/1,D/d/1"
                                                << "2=C/c/1,0=A/a/1,1=B/b/1" << true
                                                << "C/c/1,A/a/1,B/b/1,D/d/1" << false;
        // Both old setlists are equal, so only their order tells them apart: origin 1 is the
        // second, and the new name Z must land there.
        QTest::newRow("duplicates pair up in order")
            << "A/a/2,A/a/2" << "A/a/2,A/a/2,N/n/1" << "0=A/a/2,1=Z/a/2" << true << "A/a/2,Z/a/2,N/n/1"
            << false;
        // Name and tracks merge separately: the user's name and the unit's three new tracks end up
        // in one setlist.
        QTest::newRow("user renames, unit changes its tracks")
            << "A/a/2,B/b/2" << "A/x/3,B/b/2" << "0=Mine/a/2,1=B/b/2" << true << "Mine/x/3,B/b/2" << false;
        // When both set different names the user's stays, and the conflict is reported. The same
        // name on both sides, as in the next row, is none.
        QTest::newRow("both rename the same setlist")
            << "A/a/2" << "U/a/2" << "0=M/a/2" << true << "M/a/2" << true;
        QTest::newRow("both rename it alike") << "A/a/2" << "M/a/2" << "0=M/a/2" << true << "M/a/2" << false;
        // A setlist the user changed outlives its deletion on the unit, but as a conflict. The
        // first row shows the opposite: an unchanged one goes silently.
        QTest::newRow("unit deletes the setlist the user changed")
            << "A/a/2,B/b/2" << "B/b/2" << "0=M/a/2,1=B/b/2" << true << "M/a/2,B/b/2" << true;
        QTest::newRow("user removes one the unit kept") << "A/a/2,B/b/2" << "A/a/2,B/b/2" << "1=B/b/2"
                                                         << true << "B/b/2" << false;
        // The user's removal wins even over the unit's added track, but that loses a change made
        // on the unit, so it counts as a conflict, unlike in the row before.
        QTest::newRow("user removes one the unit changed")
            << "A/a/2,B/b/2" << "A/a/3,B/b/2" << "1=B/b/2" << true << "B/b/2" << true;
        QTest::newRow("untouched setlists follow a whole new list")
            << "A/a/2,B/b/2" << "C/c/1,D/d/5,E/e/2" << "0=A/a/2,1=B/b/2" << true << "C/c/1,D/d/5,E/e/2" << false;
        // The unit's eight setlists fill the list. The user's would be the ninth, so it is left
        // out, and the conflict flag is what tells of it.
        QTest::newRow("more than the unit holds") << "" << "1/a/1,2/b/1,3/c/1,4/d/1,5/e/1,6/f/1,7/g/1,8/h/1"
                                                  << "-1=Gig/g/0" << false
                                                  << "1/a/1,2/b/1,3/c/1,4/d/1,5/e/1,6/f/1,7/g/1,8/h/1" << true;

        // The user's eighth setlist would have fitted the seven of the old read, but the unit's
        // own eighth takes that last place first.
        QTest::newRow("the unit appends to its seven, the user added one")
            << "1/a/1,2/b/1,3/c/1,4/d/1,5/e/1,6/f/1,7/g/1" << "1/a/1,2/b/1,3/c/1,4/d/1,5/e/1,6/f/1,7/g/1,8/h/1"
            << "0=1/a/1,1=2/b/1,2=3/c/1,3=4/d/1,4=5/e/1,5=6/f/1,6=7/g/1,-1=Mine/m/1" << true
            << "1/a/1,2/b/1,3/c/1,4/d/1,5/e/1,6/f/1,7/g/1,8/h/1" << true;
        // Matching by equal content alone would go wrong here: the first old A equals the second
        // new setlist. The unit's change has to be seen as made on the first, so that Z goes to
        // the second. The next row is the mirror image.
        QTest::newRow("of two equal setlists each keeps its own change")
            << "A/a/2,A/a/2"
            << "A/x/3,A/a/2"
            << "0=A/a/2,1=Z/a/2" << true << "A/x/3,Z/a/2" << false;
        QTest::newRow("of two equal setlists the unit changes the second")
            << "A/a/2,A/a/2"
            << "A/a/2,A/x/3"
            << "0=Z/a/2,1=A/a/2" << true << "Z/a/2,A/x/3" << false;
        // A setlist with origin -1 that equals one the unit has newly added is the same setlist,
        // and must not appear twice.
        QTest::newRow("both add an equal setlist") << "A/a/1" << "A/a/1,N/n/2" << "0=A/a/1,-1=N/n/2" << true
                                                   << "A/a/1,N/n/2" << false;
    }

    void setlistsFollowBothSides()
    {
        QFETCH(QString, oldBase);
        QFETCH(QString, newBase);
        QFETCH(QString, copy);
        QFETCH(bool, oldBaseRead);
        QFETCH(QString, expected);
        QFETCH(bool, conflict);
        // The limit on the number of setlists is handed in, so the merge itself decides what no
        // longer fits.
        const SetlistsResult merged = mergeSetlists(setlistsOf(oldBase), setlistsOf(newBase), copyOf(copy),
            oldBaseRead, SetlistDatabase::MaxSetlists);
        QCOMPARE(namesOf(merged.setlists), namesOf(setlistsOf(expected)));
        QCOMPARE(merged.setlists, setlistsOf(expected));
        QCOMPARE(merged.conflict, conflict);
        // Each merged setlist knows the unit's setlist it stands for, once.
        QCOMPARE(merged.origins.size(), merged.setlists.size());
        // Setlists without a counterpart on the unit share the origin -1, so these are taken out
        // before looking for duplicates. Origins 0, 1, -1 leave two different values of two and
        // pass; 0, 0 leave one of two and fail.
        QList<int> origins = merged.origins;
        origins.removeAll(-1);
        QCOMPARE(QSet<int>(origins.begin(), origins.end()).size(), origins.size());
    }

    void trackEditsGoToTheTrackTheyWereMadeOn_data()
    {
        // "editedTrack" is an index into the old tracks, "expectedAt" one into the merged tracks.
        // The last two rows give equal specs, since the test function makes the unit's change
        // itself.
        QTest::addColumn<QString>("oldBase");
        QTest::addColumn<QString>("newBase");
        QTest::addColumn<int>("editedTrack");
        QTest::addColumn<int>("expectedAt");
        QTest::addColumn<int>("expectedCount");
        QTest::addColumn<bool>("conflict");
        // The unit's setlist grew while the user edited one of its tracks.
        QTest::newRow("unit appends a track") << "S/a/30" << "S/a/31" << 0 << 0 << 31 << false;
        // The user edits a2 at index 2; a new track in front moves it to index 3 of 4.
        QTest::newRow("unit adds one at the front") << "S/a/3" << "S/a/3" << 2 << 3 << 4 << false;
        // Without a1 the edited a2 moves up from index 2 to index 1, and two tracks are left.
        QTest::newRow("unit drops the track before") << "S/a/3" << "S/a/3" << 2 << 1 << 2 << false;
    }

    void trackEditsGoToTheTrackTheyWereMadeOn()
    {
        QFETCH(QString, oldBase);
        QFETCH(QString, newBase);
        QFETCH(int, editedTrack);
        QFETCH(int, expectedAt);
        QFETCH(int, expectedCount);
        QFETCH(bool, conflict);
        const QJsonObject before = setlistOf(oldBase);
        QJsonObject unit = setlistOf(newBase);
        QJsonArray unitTracks = unit.value("tracks").toArray();
        // Specs can only add tracks at the end, so these two changes are picked by row name. The
        // texts must match the names in the _data function exactly, or the change is not made.
        if (QByteArray(QTest::currentDataTag()) == "unit adds one at the front")
            unitTracks.insert(0, QJsonObject { { "name", "new" }, { "bpm", 90 }, { "length", 1 }, { "key", "C" }, { "note", 0 } });
        if (QByteArray(QTest::currentDataTag()) == "unit drops the track before")
            unitTracks.removeAt(1);
        unit.insert("tracks", unitTracks);
        QJsonObject mine = before;
        QJsonArray myTracks = mine.value("tracks").toArray();
        QJsonObject edited = myTracks.at(editedTrack).toObject();
        edited.insert("name", "Edited");
        myTracks[editedTrack] = edited;
        mine.insert("tracks", myTracks);

        bool hadConflict = false;
        const QJsonObject merged = mergeSetlist(before, unit, mine, &hadConflict);
        const QJsonArray tracks = merged.value("tracks").toArray();
        QCOMPARE(tracks.size(), expectedCount);
        // In the last two rows both the unit's setlist and the user's still say 3 here, while 4
        // and 2 are expected: the merge has to count the merged tracks and cannot copy the field.
        QCOMPARE(merged.value("tracksNum").toInt(), expectedCount);
        QCOMPARE(tracks.at(expectedAt).toObject().value("name").toString(), QStringLiteral("Edited"));
        // The user touched one track only, so each of the others must be the unit's, at the unit's
        // own position.
        for (qsizetype t = 0; t < tracks.size(); ++t) {
            if (t != expectedAt)
                QCOMPARE(tracks.at(t), unitTracks.at(t));
        }
        QCOMPARE(hadConflict, conflict);
    }

    // Two equal tracks: the unit's change and the user's stay on the track each was made on.
    void equalTracksKeepTheirOwnChanges_data()
    {
        QTest::addColumn<int>("unitTrack");
        QTest::addColumn<int>("userTrack");
        QTest::newRow("unit first, user second") << 0 << 1;
        QTest::newRow("user first, unit second") << 1 << 0;
    }

    void equalTracksKeepTheirOwnChanges()
    {
        QFETCH(int, unitTrack);
        QFETCH(int, userTrack);
        const QJsonObject track { { "name", "Song" }, { "bpm", 120 }, { "length", 3 }, { "key", "C" },
            { "note", 0 } };
        const QJsonObject before { { "name", "S" }, { "type", 0 }, { "tracks", QJsonArray { track, track } },
            { "tracksNum", 2 } };
        // Changes one field of one track in a fresh copy of "before", so that the unit's and the
        // user's versions each differ from it in a single value.
        const auto withTrack = [&](int t, const QString& key, const QJsonValue& value) {
            QJsonObject setlist = before;
            QJsonArray tracks = setlist.value("tracks").toArray();
            QJsonObject changed = tracks.at(t).toObject();
            changed.insert(key, value);
            tracks[t] = changed;
            setlist.insert("tracks", tracks);
            return setlist;
        };
        bool conflict = false;
        const QJsonArray tracks = mergeSetlist(
            before, withTrack(unitTrack, "bpm", 98), withTrack(userTrack, "name", "Mine"), &conflict)
                                      .value("tracks")
                                      .toArray();
        // Content cannot tell the two tracks apart, so position must. A mix-up would show as tempo
        // 98 and the name "Mine" on one track, or as a third track.
        QCOMPARE(tracks.size(), 2);
        QCOMPARE(tracks.at(unitTrack).toObject().value("bpm").toInt(), 98);
        QCOMPARE(tracks.at(unitTrack).toObject().value("name").toString(), QStringLiteral("Song"));
        QCOMPARE(tracks.at(userTrack).toObject().value("bpm").toInt(), 120);
        QCOMPARE(tracks.at(userTrack).toObject().value("name").toString(), QStringLiteral("Mine"));
        QVERIFY(!conflict);
    }

    // A track's fields are apart: only one field both sides set to different
    // values is a conflict.
    void fieldsOfOneTrackAreApart_data()
    {
        // The values are QJsonValue because a row may hold a text, such as a name, or a number,
        // such as a tempo.
        QTest::addColumn<QString>("unitKey");
        QTest::addColumn<QJsonValue>("unitValue");
        QTest::addColumn<QString>("myKey");
        QTest::addColumn<QJsonValue>("myValue");
        QTest::addColumn<bool>("conflict");
        QTest::newRow("both rename it alike") << "name" << QJsonValue("Same") << "name" << QJsonValue("Same") << false;
        QTest::newRow("my name, the unit's bpm") << "bpm" << QJsonValue(150) << "name" << QJsonValue("Mine") << false;
        QTest::newRow("both rename it apart") << "name" << QJsonValue("Unit") << "name" << QJsonValue("Mine") << true;
    }

    void fieldsOfOneTrackAreApart()
    {
        QFETCH(QString, unitKey);
        QFETCH(QJsonValue, unitValue);
        QFETCH(QString, myKey);
        QFETCH(QJsonValue, myValue);
        QFETCH(bool, conflict);
        const QJsonObject before = setlistOf("S/a/3");
        const auto withTrackField = [](QJsonObject setlist, int t, const QString& key, const QJsonValue& value) {
            QJsonArray tracks = setlist.value("tracks").toArray();
            QJsonObject track = tracks.at(t).toObject();
            track.insert(key, value);
            tracks[t] = track;
            setlist.insert("tracks", tracks);
            return setlist;
        };
        // Both versions start from the same setlist and change the same track, so the fields are
        // all that can keep the two edits apart.
        const QJsonObject unit = withTrackField(before, 1, unitKey, unitValue);
        const QJsonObject mine = withTrackField(before, 1, myKey, myValue);
        bool hadConflict = false;
        const QJsonArray tracks = mergeSetlist(before, unit, mine, &hadConflict).value("tracks").toArray();
        QCOMPARE(hadConflict, conflict);
        QCOMPARE(tracks.size(), 3);
        // The user's value is expected in each row, also in the one with a conflict: a conflict is
        // reported, but does not undo the edit.
        QCOMPARE(tracks.at(1).toObject().value(myKey), myValue);
        // If both changed the same field, the user's value has taken its place, so the unit's can
        // only be looked for under another key.
        if (unitKey != myKey)
            QCOMPARE(tracks.at(1).toObject().value(unitKey), unitValue);
    }

    void bothEditingOneTrackIsAConflict()
    {
        const QJsonObject before = setlistOf("S/a/3");
        QJsonObject unit = before;
        QJsonArray unitTracks = unit.value("tracks").toArray();
        QJsonObject t1 = unitTracks.at(1).toObject();
        t1.insert("name", "Unit's");
        unitTracks[1] = t1;
        // The unit also gains a track, borrowed from a throwaway setlist. A conflict on one track
        // must not keep the unit's other changes out, hence four tracks below.
        unitTracks.append(setlistOf("x/x/1").value("tracks").toArray().at(0));
        unit.insert("tracks", unitTracks);
        QJsonObject mine = before;
        QJsonArray myTracks = mine.value("tracks").toArray();
        QJsonObject m1 = myTracks.at(1).toObject();
        m1.insert("name", "Mine");
        myTracks[1] = m1;
        mine.insert("tracks", myTracks);
        bool conflict = false;
        const QJsonArray tracks = mergeSetlist(before, unit, mine, &conflict).value("tracks").toArray();
        QVERIFY(conflict);
        QCOMPARE(tracks.size(), 4);
        QCOMPARE(tracks.at(1).toObject().value("name").toString(), QStringLiteral("Mine"));
    }

    // The pad table as a read rebuilds it, shortcuts and all.
    void padsMergeFieldByField()
    {
        const QJsonArray defaults = defaultPads();
        // Gives pad 4 a known colour, so the checks below can tell the old 4 from the unit's 9.
        const QJsonArray before = withPadField(defaults, 4, "ledColor", 4);
        struct Rebased
        {
            QJsonArray base;
            QJsonArray copy;
            QList<int> conflicts;
            bool changed = false;
        };
        // rebasePads() changes the base and the copy in place, so both are read back after the
        // call. The work is done on objects built from JSON, which leaves the caller's arrays as
        // they were and lets each case start from the same tables.
        const auto rebase
            = [](const QJsonArray& oldBase, const QJsonArray& unitPads, const QJsonArray& edited,
                  const QHash<int, FieldPaths>& pinned, bool oldBaseRead) {
                  ButtonConfiguration base;
                  ButtonConfiguration unit;
                  ButtonConfiguration copy;
                  base.fromJson(oldBase);
                  unit.fromJson(unitPads);
                  copy.fromJson(edited);
                  Rebased result;
                  result.changed = rebasePads(base, unit, copy, pinned, oldBaseRead, &result.conflicts);
                  result.base = base.toJson();
                  result.copy = copy.toJson();
                  return result;
              };
        const auto field = [](const QJsonArray& pads, int index, const char* key) {
            return pads.at(index).toObject().value(QLatin1String(key));
        };

        // The unit changed pad 4's colour, pad 5's name and pad 3's name; the
        // user renamed pads 4 and 5, left 3 alone, and edited MENU (never written).
        QJsonArray unit = withPadField(before, 4, "ledColor", 9);
        unit = withPadField(unit, 5, "name", "UNIT5");
        unit = withPadField(unit, 3, "name", "UNIT3");
        QJsonArray copy = withPadField(before, 4, "name", "MINE");
        copy = withPadField(copy, 5, "name", "MINE5");
        copy = withPadField(copy, 0, "name", "MENU!");
        Rebased merged = rebase(before, unit, copy, {}, true);
        QVERIFY(merged.changed);
        // Pad 4 was changed on both sides but in different fields, so the user's name and the
        // unit's colour both survive.
        QCOMPARE(field(merged.copy, 4, "name").toString(), QStringLiteral("MINE"));
        QCOMPARE(field(merged.copy, 4, "ledColor").toInt(), 9);
        QCOMPARE(field(merged.copy, 5, "name").toString(), QStringLiteral("MINE5"));
        QCOMPARE(merged.copy.at(3), unit.at(3));
        // The user's edit of pad 0 gives way to the unit's pad and is not listed as a conflict
        // either.
        QCOMPARE(merged.copy.at(0), unit.at(0));
        // Only pad 5 had the same field, its name, set to different values by both sides.
        QCOMPARE(merged.conflicts, QList<int> { 5 });
        // After the merge the base is the unit's new read, ready to be the old base of the next
        // one.
        QCOMPARE(merged.base, unit);

        // Before the first read nothing the unit holds is a conflict.
        QVERIFY(rebase(defaults, unit, copy, {}, false).conflicts.isEmpty());

        // The unit changed nothing: the user's edit of a written pad stays, untouched.
        const QJsonArray renamed = withPadField(before, 4, "name", "MINE");
        merged = rebase(before, before, renamed, {}, true);
        // The return value tells whether the merge altered the copy, not whether the copy differs
        // from the unit: it does differ here, in pad 4's name.
        QVERIFY(!merged.changed);
        QCOMPARE(merged.copy, renamed);

        // A pinned field is kept, even where the whole pad equals the old base.
        merged = rebase(before, unit, before, { { 4, { "ledColor" } } }, true);
        // The copy equals the old base, so without the pin the unit's colour 9 would be taken as
        // for any untouched field.
        QCOMPARE(field(merged.copy, 4, "ledColor").toInt(), 4);
        QCOMPARE(field(merged.copy, 3, "name").toString(), QStringLiteral("UNIT3"));
        // Holding on to a pinned field against the unit's change counts as a conflict. Pads 3 and
        // 5, changed by the unit but not pinned, simply follow it.
        QCOMPARE(merged.conflicts, QList<int> { 4 });

        // A knob the unit changed under the user's edit is the unit's.
        unit = withPadField(before, 7, "name", "UNIT7");
        merged = rebase(before, unit, withPadField(before, 7, "name", "MINE7"), {}, true);
        // Both sides renamed pad 7, which for pad 5 above was a conflict won by the user. Here the
        // unit's name wins and nothing is reported.
        QCOMPARE(merged.copy.at(7), unit.at(7));
        QVERIFY(merged.conflicts.isEmpty());
    }

    void configMergesKeyByKey()
    {
        // A default configuration supplies the full set of keys, so the merge runs over a whole
        // object and not just the few keys changed below.
        DeviceConfiguration config;
        const QJsonObject before = config.toJson();
        QJsonObject unit = before;
        unit.insert("theme", 1);
        unit.insert("serialNumber", 1234);
        QJsonObject copy = before;
        copy.insert("brightness", 50);
        copy.insert("dateCode", 99); // the unit's own, never written
        const ConfigResult merged = mergeConfig(before, unit, copy, {}, true);
        // The unit's object plus the user's brightness is all that may come out: theme and serial
        // number are the unit's, and the 99 must be gone.
        QJsonObject expected = unit;
        expected.insert("brightness", 50);
        QCOMPARE(merged.config, expected);
        QVERIFY(merged.conflicts.isEmpty());
        // Now both sides have changed the brightness, to 20 and to 50, so its key is listed. The
        // date code differs too, but stays out of the list.
        unit.insert("brightness", 20);
        QCOMPARE(mergeConfig(before, unit, copy, {}, true).conflicts, QStringList { "brightness" });
    }
};

// Guiless: the tests need a core application but no display. The class is declared in this source
// file, so the moc output has to be included here for its slots to be found.
QTEST_GUILESS_MAIN(tst_EditedCopyMerge)
#include "tst_EditedCopyMerge.moc"
