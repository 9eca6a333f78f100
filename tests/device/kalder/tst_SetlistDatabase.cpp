/*
 * Exercises the setlist database as a container that owns its setlists, keeps a selection beside
 * them and announces changes by signals. Much of it is checked through a log of signal names,
 * since listeners depend on which signals fire and in what order. The binary and JSON forms are
 * built or loaded and then compared with the records, and copies made directly are held against a
 * JSON round trip as the reference. The fill helpers run before a log or spy is attached, so that
 * the setup is not counted.
 */
#include "device/kalder/SetlistDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Names are the positions as text, "0", "1" and so on, so order can be checked by name. The
// results of addSetlist are ignored; a count above eight would leave the surplus out.
void fill(SetlistDatabase& db, int count)
{
    for (int i = 0; i < count; ++i)
        db.addSetlist(db.createSetlist(QString::number(i), KalderDataEnums::SLT_PROTOOLS));
}

QStringList names(const SetlistDatabase& db)
{
    QStringList out;
    for (const KalderSetlist* s : db.setlists())
        out << s->name();
    return out;
}

// Every signal of the database, in the order it fired.
struct SignalLog
{
    explicit SignalLog(SetlistDatabase* db)
    {
        const auto record
            = [this](const char* name) { return [this, name] { fired << QLatin1String(name); }; };
        QObject::connect(db, &SetlistDatabase::countChanged, &context, record("count"));
        QObject::connect(db, &SetlistDatabase::selectedSetlistChanged, &context, record("selectedSetlist"));
        QObject::connect(db, &SetlistDatabase::selectedTrackChanged, &context, record("selectedTrack"));
        QObject::connect(db, &SetlistDatabase::setlistsChanged, &context, record("setlists"));
        QObject::connect(db, &SetlistDatabase::currentSetlistChanged, &context, record("current"));
    }
    // The receiver of the connections. They end when it is destroyed with the log, so a database
    // that outlives the log does not call into it.
    QObject context;
    QStringList fired;
};
// A unit at its limits, every field of every track set and no two tracks alike.
void fillFull(SetlistDatabase& db)
{
    for (int k = 0; k < SetlistDatabase::MaxSetlists; ++k) {
        // The modulo walks through the types from 0 to MaxType, so createSetlist is given a valid
        // one.
        KalderSetlist* setlist
            = db.createSetlist(QStringLiteral("Set %1").arg(k), k % (KalderSetlist::MaxType + 1));
        for (int t = 0; t < KalderSetlist::MaxTracks; ++t) {
            auto* track = new KalderTrack(setlist);
            track->setName(QStringLiteral("S%1 T%2").arg(k).arg(t));
            // The modulo keeps the tempo within 0 to MaxBpm while setlist and track number both
            // shift it: setlist 2, track 3 starts from 65.
            track->setBpm((k * 31 + t) % (KalderTrack::MaxBpm + 1));
            // The first track of a setlist sits at the length limit. The others get distinct
            // lengths, such as 2003 for setlist 2, track 3.
            track->setLength(t == 0 ? KalderTrack::MaxLength : k * 1000 + t);
            // Odd tracks have a key and even ones have none, so both forms go through each copy.
            track->setKey(t % 2 ? QStringLiteral("F#m") : QString());
            track->setMidiNote((k + t) % (KalderTrack::MaxMidiNote + 1));
            setlist->addTrack(track);
        }
        db.addSetlist(setlist);
    }
    // Set after the filling and away from 0, so a copy that loses the selection is noticed.
    db.setSelectedSetlist(5);
    db.setSelectedTrack(77);
}

// Every field of both databases' setlists and tracks, one by one.
void compareFields(const SetlistDatabase& a, const SetlistDatabase& b)
{
    // A failing QCOMPARE leaves just this helper, not the test that called it, so callers must ask
    // currentTestFailed() afterwards. The counts come first because the loop indexes both
    // databases by the count of one.
    QCOMPARE(a.count(), b.count());
    for (int k = 0; k < a.count(); ++k) {
        const KalderSetlist* x = a.getSetlist(k);
        const KalderSetlist* y = b.getSetlist(k);
        QCOMPARE(x->name(), y->name());
        QCOMPARE(x->type(), y->type());
        QCOMPARE(x->trackCount(), y->trackCount());
        // Ownership is checked for the first database, so pass the copy under test as a.
        QCOMPARE(x->parent(), &a);
        for (int t = 0; t < x->trackCount(); ++t) {
            const KalderTrack* u = x->getTrack(t);
            const KalderTrack* v = y->getTrack(t);
            QCOMPARE(u->name(), v->name());
            QCOMPARE(u->bpm(), v->bpm());
            QCOMPARE(u->length(), v->length());
            QCOMPARE(u->key(), v->key());
            QCOMPARE(u->midiNote(), v->midiNote());
            QCOMPARE(u->parent(), x);
            // The JSON is compared besides the fields, as it could be stale where the fields are
            // right.
            QCOMPARE(u->toJson(), v->toJson());
        }
        QCOMPARE(x->toJson(), y->toJson());
    }
}
} // namespace

class tst_SetlistDatabase : public QObject
{
    Q_OBJECT
private slots:
    void selection_data()
    {
        QTest::addColumn<int>("setlist");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0") << 0 << true;
        QTest::newRow("6") << 6 << true;
        // The eighth setlist can be selected like the others.
        QTest::newRow("last of eight") << 7 << true;
        QTest::newRow("8") << 8 << false;
        QTest::newRow("-1") << -1 << false;
    }

    void selection()
    {
        QFETCH(int, setlist);
        QFETCH(bool, accepted);
        SetlistDatabase db;
        fill(db, 8);
        // Attached after the filling, so the log holds just what the selection does.
        SignalLog log(&db);
        QCOMPARE(db.setSelectedSetlist(setlist), accepted);
        QCOMPARE(db.selectedSetlist(), accepted ? setlist : 0);
        // Index 0 is already selected: choosing it again is accepted but silent. Another valid
        // index fires the selection first and the current setlist after it.
        QCOMPARE(log.fired,
            accepted && setlist != 0 ? QStringList({ "selectedSetlist", "current" }) : QStringList());
        QCOMPARE(db.currentSetlist(), db.getSetlist(db.selectedSetlist()));
        QStringList errors;
        QVERIFY(db.validate(errors));
    }

    void selectionIgnoresWhatIsPresent()
    {
        SetlistDatabase db;
        // The selection is checked against the eight possible places, not against the setlists
        // present, so 6 is valid in an empty database and currentSetlist() is then null.
        QVERIFY(db.setSelectedSetlist(6));
        QCOMPARE(db.currentSetlist(), nullptr);
        // Track places run from 0 to 119, whether or not a track is there.
        QVERIFY(db.setSelectedTrack(119));
        QVERIFY(!db.setSelectedTrack(120));
        QVERIFY(!db.setSelectedTrack(-1));
        QCOMPARE(db.selectedTrack(), 119);
    }

    void operations_data()
    {
        QTest::addColumn<int>("initial");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("selectedAfter");
        QTest::addColumn<QStringList>("signalsFired");
        // What a plain insertion fires when the selected place keeps its setlist.
        const QStringList added { "count", "setlists" };
        QTest::newRow("add") << 2 << 0 << "add" << true << 0 << added;
        QTest::newRow("add to eight") << 8 << 0 << "add" << false << 0 << QStringList();
        // The selected index stays 0 but now holds the new setlist, so "current" fires without
        // "selectedSetlist".
        QTest::newRow("insert before selection")
            << 2 << 0 << "insert 0" << true << 0 << QStringList { "count", "setlists", "current" };
        // An index equal to the count is valid and appends; one more is refused in the next row.
        QTest::newRow("insert after selection") << 2 << 0 << "insert 2" << true << 0 << added;
        QTest::newRow("insert past end") << 2 << 0 << "insert 3" << false << 0 << QStringList();
        QTest::newRow("insert into eight") << 8 << 0 << "insert 0" << false << 0 << QStringList();
        // Removing index 3 of four leaves 2 as the last index, and the selection moves back to it.
        QTest::newRow("remove selected last")
            << 4 << 3 << "remove 3" << true << 2
            << QStringList { "count", "setlists", "selectedSetlist", "current" };
        // The index cannot go below 0 and does not change, yet the current setlist is gone, so
        // just "current" follows.
        QTest::newRow("remove only, selection 0")
            << 1 << 0 << "remove 0" << true << 0 << QStringList { "count", "setlists", "current" };
        // Here the selection points past the one setlist from the start, and the removal brings it
        // back to 0.
        QTest::newRow("remove only, selection 3")
            << 1 << 3 << "remove 0" << true << 0
            << QStringList { "count", "setlists", "selectedSetlist", "current" };
        QTest::newRow("remove out of range") << 2 << 0 << "remove 2" << false << 0 << QStringList();
        QTest::newRow("clear") << 3 << 2 << "clear" << true << 0
                               << QStringList { "count", "setlists", "selectedSetlist", "selectedTrack",
                                      "current" };
        // Clearing fires the full set of signals even when nothing was there to change, so
        // listeners cannot take them as proof of a change.
        QTest::newRow("clear empty") << 0 << 0 << "clear" << true << 0
                                     << QStringList { "count", "setlists", "selectedSetlist", "selectedTrack",
                                            "current" };
    }

    void operations()
    {
        QFETCH(int, initial);
        QFETCH(int, selected);
        QFETCH(QString, operation);
        QFETCH(bool, result);
        QFETCH(int, selectedAfter);
        QFETCH(QStringList, signalsFired);
        SetlistDatabase db;
        fill(db, initial);
        // May select a place beyond the setlists just added, as one row does.
        db.setSelectedSetlist(selected);
        const int before = db.count();
        SignalLog log(&db);
        // The operation is a word with an optional index, such as "insert 2".
        const QStringList words = operation.split(' ');
        bool actual = true;
        // Owns the offered setlist until the database takes it. After a refusal it must still be
        // the parent and frees the setlist at the end.
        QObject owner;
        auto* offered = new KalderSetlist(&owner);
        if (words[0] == "add")
            actual = db.addSetlist(offered);
        else if (words[0] == "insert")
            actual = db.insertSetlist(words[1].toInt(), offered);
        else if (words[0] == "remove")
            actual = db.removeSetlist(words[1].toInt());
        else
            db.clearSetlists();
        QCOMPARE(actual, result);
        QCOMPARE(db.selectedSetlist(), selectedAfter);
        QCOMPARE(log.fired, signalsFired);
        // A refused operation must change neither the count nor the owner of the offered setlist.
        if (!result) {
            QCOMPARE(db.count(), before);
            QCOMPARE(offered->parent(), &owner);
        }
        if (actual && words[0] != "remove" && words[0] != "clear")
            QCOMPARE(offered->parent(), &db);
    }

    void editsBelowReachTheDatabase()
    {
        SetlistDatabase db;
        fill(db, 2);
        // Added before the spy is attached, as this is itself a change.
        db.getSetlist(1)->addDefaultTrack();
        QSignalSpy setlists(&db, &SetlistDatabase::setlistsChanged);
        db.getSetlist(1)->getTrack(0)->setBpm(100);
        db.getSetlist(0)->setName("Renamed");
        db.getSetlist(0)->setType(KalderDataEnums::SLT_REAPER);
        // One signal per edit: the tempo of a track, the name of a setlist and the type of a
        // setlist. The first has to pass through the setlist on its way up.
        QCOMPARE(setlists.count(), 3);
    }

    void dyingDatabaseIsSilent()
    {
        auto* db = new SetlistDatabase;
        fill(*db, 3);
        db->setSelectedSetlist(2);
        SignalLog log(db);
        // Deleting takes the three setlists along. A signal fired meanwhile would reach listeners
        // while the database is half destroyed.
        delete db;
        QCOMPARE(log.fired, QStringList());
    }

    void binaryForms()
    {
        SetlistDatabase db;
        // Three header bytes and eight setlists of 3735 bytes give 3 + 29880 = 29883. The size is
        // fixed, and an empty database is all zero.
        QByteArray empty(29883, '\0');
        QCOMPARE(db.toBinary(), empty);

        fill(db, 2);
        db.setSelectedSetlist(1);
        db.setSelectedTrack(5);
        db.getSetlist(1)->addDefaultTrack();
        // The header holds the setlist count 2, the selected setlist 1 and the selected track 5.
        QByteArray expected = QByteArray::fromHex("020105");
        // A setlist takes 13 bytes of name, one for the track count, 120 tracks of 31 bytes, and
        // one for the type: 13 + 1 + 3720 + 1 = 3735.
        expected += QByteArray("0") + QByteArray(12, '\0') + QByteArray::fromHex("00")
            + QByteArray(3720, '\0') + QByteArray::fromHex("01");
        // One track is in use: seven letters of name and 24 zero bytes fill its 31, and 119 empty
        // tracks follow.
        expected += QByteArray("1") + QByteArray(12, '\0') + QByteArray::fromHex("01") + QByteArray("Marker1")
            + QByteArray(24, '\0') + QByteArray(119 * 31, '\0') + QByteArray::fromHex("01");
        // The six unused setlist places are written as zeros, which keeps the total size fixed.
        expected += QByteArray(6 * 3735, '\0');
        QCOMPARE(db.toBinary(), expected);

        // The selection bytes are not applied: a read starts at the first setlist and track.
        SetlistDatabase read;
        // Moved away from 0 so that the reset by the read can be seen.
        read.setSelectedTrack(9);
        SignalLog log(&read);
        QVERIFY(read.fromBinary(QByteArray(3, 'x') + expected, 3));
        QCOMPARE(names(read), (QStringList { "0", "1" }));
        QCOMPARE(read.selectedSetlist(), 0);
        QCOMPARE(read.selectedTrack(), 0);
        // The first five signals come from clearing the old content. The last three announce the
        // new setlists once together, not one by one.
        QCOMPARE(log.fired,
            (QStringList { "count", "setlists", "selectedSetlist", "selectedTrack", "current", "count",
                "setlists", "current" }));
        QCOMPARE(*read.getSetlist(1), *db.getSetlist(1));

        QSignalSpy setlists(&read, &SetlistDatabase::setlistsChanged);
        // Setlists that were read must be connected to the database just like added ones.
        read.getSetlist(0)->setName("Renamed");
        QCOMPARE(setlists.count(), 1);

        // Starting at offset 1 leaves the data one byte short. The read is refused before anything
        // is cleared, so the two setlists remain.
        QVERIFY(!read.fromBinary(expected, 1));
        QCOMPARE(read.count(), 2);
        // A count of 20 is limited to the eight places that exist. Those past the first two hold
        // zeros and load as empty setlists.
        expected[0] = char(20);
        QVERIFY(read.fromBinary(expected, 0));
        QCOMPARE(read.count(), 8);
    }

    void jsonForms()
    {
        SetlistDatabase db;
        fill(db, 3);
        db.setSelectedSetlist(2);
        db.setSelectedTrack(5);
        const QJsonObject object = db.toJson();
        // The count is written beside the array, and the selection is written too although a load
        // does not apply it.
        QCOMPARE(object.value("n").toInt(), 3);
        QCOMPARE(object.value("sel").toInt(), 2);
        QCOMPARE(object.value("selTrack").toInt(), 5);
        QCOMPARE(object.value("setList").toArray().size(), 3);

        SetlistDatabase read;
        QVERIFY(read.fromJson(object));
        QCOMPARE(names(read), names(db));
        QCOMPARE(read.selectedSetlist(), 0);
        QCOMPARE(read.selectedTrack(), 0);
        // Equality covers the selection: the setlists match, but the selection is 0 and 0 here
        // against 2 and 5. Resetting the original makes the two equal.
        QVERIFY(read != db);
        db.setSelectedSetlist(0);
        db.setSelectedTrack(0);
        QVERIFY(read == db);

        // A value that is no array loads as an empty list and replaces the three setlists held
        // before; the call still succeeds.
        QVERIFY(read.fromJson(QJsonDocument::fromJson(R"({"setList":5})").object()));
        QCOMPARE(read.count(), 0);
        // An element that is no object becomes a setlist without a name instead of being skipped,
        // so the next one keeps its position.
        QVERIFY(read.fromJson(QJsonDocument::fromJson(R"({"setList":[7,{"name":"B"}]})").object()));
        QCOMPARE(names(read), (QStringList { QString(), "B" }));
        for (const KalderSetlist* s : read.setlists())
            QCOMPARE(s->parent(), &read);
    }

    void jsonBeyondEightSetlistsIsRefusedOnLoad()
    {
        QJsonArray setlists;
        for (int i = 0; i < 10; ++i)
            setlists.append(QJsonObject { { "name", QString::number(i) } });
        SetlistDatabase db;
        // Ten are offered and the first eight are kept. The load still returns true, so the loss
        // shows in the count alone.
        QVERIFY(db.fromJson(QJsonObject { { "setList", setlists } }));
        QCOMPARE(db.count(), 8);
        QCOMPARE(db.getSetlist(7)->name(), QStringLiteral("7"));
        QStringList errors;
        QVERIFY(db.validate(errors));
    }

    // A copy made from the records holds all a JSON round trip holds: the
    // session copies the unit's setlists so instead of reading them back.
    void copiesCarryWhatTheJsonRoundTripCarries()
    {
        SetlistDatabase db;
        fillFull(db);
        SetlistDatabase read;
        // The round trip serves as the reference against which the direct copies are measured.
        QVERIFY(read.fromJson(db.toJson()));
        QCOMPARE(read.count(), SetlistDatabase::MaxSetlists);

        QObject owner;
        SetlistDatabase* copy = db.clone(&owner);
        compareFields(*copy, read);
        // Ends the test here if the helper failed, because its own return did not.
        if (QTest::currentTestFailed())
            return;
        // A clone keeps the selection, unlike a load from JSON, which resets it.
        QCOMPARE(copy->selectedSetlist(), 5);
        QCOMPARE(copy->selectedTrack(), 77);

        // In place of a database's own setlists: the signals and the selection fromJson leaves.
        SetlistDatabase replaced;
        // Both databases start with the same content and selection, so any difference in the logs
        // comes from the way the setlists are replaced.
        fill(replaced, 3);
        replaced.setSelectedSetlist(2);
        replaced.setSelectedTrack(9);
        SetlistDatabase loaded;
        fill(loaded, 3);
        loaded.setSelectedSetlist(2);
        loaded.setSelectedTrack(9);
        SignalLog replacedLog(&replaced);
        SignalLog loadedLog(&loaded);
        QList<KalderSetlist*> setlists;
        for (const KalderSetlist* setlist : db.setlists()) {
            // Already parented to the target, though not yet in its list; replaceSetlists() puts
            // the whole batch in at once.
            auto* mine = new KalderSetlist(&replaced);
            mine->assign(*setlist);
            setlists.append(mine);
        }
        replaced.replaceSetlists(setlists);
        QVERIFY(loaded.fromJson(db.toJson()));
        compareFields(replaced, loaded);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(replaced.selectedSetlist(), loaded.selectedSetlist());
        QCOMPARE(replaced.selectedTrack(), loaded.selectedTrack());
        // Listeners must not be able to tell the two ways apart, so the order of signals has to
        // match as well.
        QCOMPARE(replacedLog.fired, loadedLog.fired);
        QVERIFY(replaced == loaded);

        // One setlist, and one track, taken over ones the JSON would rebuild.
        KalderSetlist* setlist = replaced.getSetlist(0);
        // Overwrites a setlist that stays in its place in the database, instead of exchanging the
        // object.
        setlist->assign(*db.getSetlist(6));
        QCOMPARE(setlist->toJson(), db.getSetlist(6)->toJson());
        KalderTrack* track = setlist->getTrack(4);
        KalderTrack fromJson;
        // The reference track is built from the JSON of the same source that assign() copies
        // below.
        QVERIFY(fromJson.fromJson(db.getSetlist(2)->getTrack(9)->toJson()));
        track->assign(*db.getSetlist(2)->getTrack(9));
        QVERIFY(*track == fromJson);
        QCOMPARE(track->toJson(), fromJson.toJson());
        // The JSON a copy took along follows its own later edits, not the original's.
        track->setBpm(track->bpm() == 1 ? 2 : 1);
        // The edit above picks 1 or 2, whichever is not the present tempo, so it is sure to change
        // something. JSON that was kept from the copy would still show the old number.
        QCOMPARE(track->toJson().value("bpm").toInt(), int(track->bpm()));
        QVERIFY(track->toJson() != fromJson.toJson());
        // Now the original changes, and the copy must keep "S6 T0" both in its field and in its
        // JSON.
        db.getSetlist(6)->getTrack(0)->setName(QStringLiteral("Changed"));
        QCOMPARE(setlist->getTrack(0)->name(), QStringLiteral("S6 T0"));
        QCOMPARE(setlist->getTrack(0)->toJson().value("name").toString(), QStringLiteral("S6 T0"));
    }

    void cloneAndEquality()
    {
        QObject owner;
        SetlistDatabase db;
        // A full database with its last place selected, so the clone covers the upper edge.
        fill(db, 8);
        db.setSelectedSetlist(7);
        db.setSelectedTrack(3);
        SetlistDatabase* copy = db.clone(&owner);
        QCOMPARE(copy->parent(), &owner);
        QVERIFY(*copy == db);
        QCOMPARE(copy->selectedSetlist(), 7);
        // Changes just the selection, then restores it, so that the next difference lies in the
        // tracks alone.
        copy->setSelectedTrack(4);
        QVERIFY(*copy != db);
        copy->setSelectedTrack(3);
        // An added track in the last setlist must be found, so the comparison has to reach down
        // into the setlists.
        copy->getSetlist(7)->addDefaultTrack();
        QVERIFY(*copy != db);
    }
};

QTEST_GUILESS_MAIN(tst_SetlistDatabase)
#include "tst_SetlistDatabase.moc"
