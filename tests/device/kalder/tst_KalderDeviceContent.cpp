/*
 * Runs whole reads, writes and notifications between the device and a simulated unit that holds
 * its own data model. A case starts an operation, pumps the rig until a signal or flag says it has
 * ended, then compares the requests the unit recorded, the signals emitted and the two models.
 * Faults are injected as a count and a number of requests to let pass first, which places them on
 * a known pad or track. The default unit has 216 pads and two setlists of five tracks, so a full
 * read takes 1 + 1 + 216 + 1 + 10 = 229 requests, a figure many cases rely on.
 */
#include "app/logging/Logger.h"
#include "device/kalder/KalderBootloader.h"
#include "device/kalder/KalderDevice.h"
#include "device/protocol/VProtocolCommandRegistry.h"
#include "device/protocol/VProtocolV3.h"
#include "registry/CompatibilityRegistry.h"
#include "support/kalder/KalderDeviceRig.h"
#include "support/kalder/SimulatedKalder.h"
#include "support/kalder/SimulatedKalderContent.h"
#include "support/logging/LogCapture.h"
#include "support/protocol/ManualTimeSource.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {
using Fault = SimulatedKalderContent::Fault;
using Content = SimulatedKalderContent;
// Also used without a rig, by the case that builds a bare device to see how writes fail when there
// is no engine.
constexpr int kPid = KalderDeviceRig::kProductId;

// The device and its unit, with the requests the unit saw written out.
struct Rig : KalderDeviceRig
{
    using KalderDeviceRig::KalderDeviceRig;

    // The requests the unit received since the last clearReceived, heartbeat left out.
    QStringList requests() const
    {
        // Each entry is the command name, then a space and the fields joined by commas, such as
        // "SETLIST_TRACK 1,2"; a request without fields is the bare name. PINGs are dropped
        // because they come with time and not with the operation under test, and would make exact
        // lists impossible to state.
        QStringList out;
        for (const SimulatedKalder::Received& rx : unit.received()) {
            if (rx.frame.command != SimulatedKalder::kPing)
                out << commandName(rx.frame.command) + (rx.fields.isEmpty() ? QString() : " " + fields(rx));
        }
        return out;
    }
    static QString fields(const SimulatedKalder::Received& rx)
    {
        // Empty fields keep their place, so a track without a key shows as two commas in a row, as
        // in "Intro,,30".
        QStringList f;
        for (const QByteArray& field : rx.fields)
            f << QString::fromUtf8(field);
        return f.join(',');
    }
    // "all": a read of the whole unit; "pads" or "setlists": that part on its own.
    void startRead(const QString& read)
    {
        // Anything other than "all" or "pads" reads the setlists, so a mistyped name in a data row
        // would not be noticed here.
        if (read == QLatin1String("all"))
            device.readContent();
        else if (read == QLatin1String("pads"))
            device.requestButtonConfigs();
        else
            device.requestSetlist();
    }
    static QString commandName(quint8 id)
    {
        // The name comes from the loaded schema, so initTestCase must have run. An ID the schema
        // does not know is written as its decimal number, which makes it stand out in a failed
        // comparison.
        const DeviceCommandSet set
            = VProtocolCommandRegistry::instance()->getMergedCommandSet(QStringLiteral("kalder"));
        const CommandDefinition* c = set.getCommand(id);
        return c ? c->name : QString::number(id);
    }
};

// The snapshot's model against the unit's own.
void compareWithUnit(const QVariantMap& snapshot, const KalderDataModel* unitModel)
{
    // The snapshot's JSON is loaded into a fresh model, so the comparison also covers the way back
    // from JSON. The stars matter: they compare contents, where the pointers would differ for any
    // two models. A failing QVERIFY returns from this helper alone; the test is marked failed but
    // its caller runs on.
    KalderDataModel read;
    QVERIFY(read.loadFromJsonObject(snapshot.value(KalderDevice::kSnapshotDocumentKey).toJsonObject()));
    QVERIFY(*read.config() == *unitModel->config());
    QVERIFY(*read.buttons() == *unitModel->buttons());
    QVERIFY(*read.setlists() == *unitModel->setlists());
}

QVariantMap snapshotOf(QSignalSpy& spy)
{
    // Gives the newest emission, so callers that want one particular snapshot clear the spy first.
    // With no emission it returns an empty map, as last() must not be called on an empty list.
    return spy.isEmpty() ? QVariantMap {} : spy.last().at(0).toMap();
}

// The maps the configuration manager sends.
QVariantMap configurationMap(const KalderDataModel& m)
{
    return m.config()->toJson().toVariantMap();
}
QVariantMap padsMap(const KalderDataModel& m)
{
    // Keyed by the pad's index as decimal text. All pads of the model go in, 216 on the default
    // unit, although a write sends just 96 of them.
    QVariantMap pads;
    for (const KalderButton* b : m.buttons()->buttons())
        pads.insert(QString::number(b->index()), b->toJson().toVariantMap());
    return pads;
}
QVariantMap setlistMap(const KalderDataModel& m)
{
    // Tracks carry name, key, length and tempo but no MIDI note. The notes a MIDI setlist ends up
    // with are therefore numbered on the way to the unit, and tests that compare models have to
    // set the expected numbers themselves.
    QVariantList setlists;
    for (const KalderSetlist* s : m.setlists()->setlists()) {
        QVariantList tracks;
        for (const KalderTrack* t : s->tracks())
            tracks << QVariantMap { { "name", t->name() }, { "key", t->key() },
                { "length", int(t->length()) }, { "bpm", int(t->bpm()) } };
        setlists << QVariantMap { { "name", s->name() }, { "type", int(s->type()) }, { "tracks", tracks },
            { "tracksNum", int(tracks.size()) } };
    }
    return { { "setlists", setlists }, { "count", int(setlists.size()) } };
}
} // namespace

// Reading, writing and hearing a whole unit, end to end against the simulated unit.
class tst_KalderDeviceContent : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The application version, the command schema and the compatibility data are put in place
        // before any device exists. Without the schema commandName() could give no names, and the
        // request lists below would not match.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
        QVERIFY(VProtocolCommandRegistry::instance()->loadSchema(
            QString::fromLatin1(VProtocolCommandRegistry::kEmbeddedSchemaPath)));
        QVERIFY(CompatibilityRegistry::instance()->loadFromResource());
    }

    void readAllSendsEveryRequestInOrderAndMatchesTheUnit()
    {
        Rig rig;
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        QSignalSpy progress(&rig.device, &KalderDevice::readAllProgressChanged);
        rig.device.readContent();
        QVERIFY(rig.device.isReadAllInProgress());
        // The flag drops when the read ends, well or badly, so waiting on it cannot hang on a
        // failed read; the snapshot count below tells the two apart.
        QVERIFY(rig.pumpUntil([&] { return !rig.device.isReadAllInProgress(); }));
        QCOMPARE(snapshots.size(), 1); // one snapshot, after the last reply, never a partial one

        // The order is part of the contract: parameters, the pad count, the pads, the setlist
        // list, then the tracks. Tracks are named by setlist and position, so with five per
        // setlist i = 7 gives "SETLIST_TRACK 1,2".
        QStringList expected { "PARAMETERS", "BUTTON_NUMBER" };
        for (int i = 0; i < 216; ++i)
            expected << QStringLiteral("BUTTON %1").arg(i);
        expected << "SETLIST_INFO";
        for (int i = 0; i < 10; ++i)
            expected << QStringLiteral("SETLIST_TRACK %1,%2").arg(i / 5).arg(i % 5);
        QCOMPARE(rig.requests(), expected);
        compareWithUnit(snapshotOf(snapshots), rig.content.model());
        // The same 229 as the list above: completed commands count parameters and the two count
        // requests as well as pads and tracks.
        QCOMPARE(rig.device.readAllCompletedCommandCount(), 229);
        QVERIFY(progress.size() >= 1);
    }

    void largestDatabaseReadsCompletelyWithThrottledProgress()
    {
        // Eight setlists of 120 tracks make 960 tracks and, with the 219 other requests, 1179 in
        // all.
        Rig rig(QList<int>(8, 120));
        // 30 ms of unit time per request, so the throttle has something to do.
        QObject::connect(&rig.unit, &SimulatedKalder::messageReceived, [&](int, quint8 command, quint8) {
            // The clock moves by hand, on the arrival of each request. PINGs are left out so that
            // the elapsed time follows from the read's own requests: 1179 of them at 30 ms are
            // 35370 ms.
            if (command != SimulatedKalder::kPing)
                rig.clock->advanceMs(30);
        });
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        QSignalSpy progress(&rig.device, &KalderDevice::readAllProgressChanged);
        const qint64 startUs = rig.clock->nowUs();
        rig.device.readContent();
        QVERIFY(rig.pumpUntil([&] { return !rig.device.isReadAllInProgress(); }));
        QCOMPARE(snapshots.size(), 1);
        compareWithUnit(snapshotOf(snapshots), rig.content.model());
        QCOMPARE(rig.requests().size(), 1 + 1 + 216 + 1 + 960);
        const qint64 elapsedMs = (rig.clock->nowUs() - startUs) / 1000;
        // The throttle allows about one signal per interval, and the 2 leaves room for signals
        // outside that rhythm. The check after it guards the other side: with fewer than half the
        // intervals signalled, progress would look stuck.
        QVERIFY2(progress.size() <= elapsedMs / KalderDevice::kProgressIntervalMs + 2,
            qPrintable(QStringLiteral("%1 progress signals in %2 ms").arg(progress.size()).arg(elapsedMs)));
        QVERIFY(progress.size() >= elapsedMs / KalderDevice::kProgressIntervalMs / 2);
    }

    void partsOfTheUnitCanBeRead_data()
    {
        QTest::addColumn<bool>("params");
        QTest::addColumn<bool>("pads");
        QTest::addColumn<bool>("setlists");
        QTest::addColumn<int>("requests");
        // Parameters take one request. Setlists take one for the list and ten for the tracks, pads
        // one for the count and 216 for the pads.
        QTest::newRow("parameters") << true << false << false << 1;
        QTest::newRow("setlists") << false << false << true << 11;
        QTest::newRow("pads") << false << true << false << 217;
    }
    void partsOfTheUnitCanBeRead()
    {
        QFETCH(bool, params);
        QFETCH(bool, pads);
        QFETCH(bool, setlists);
        QFETCH(int, requests);
        Rig rig;
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        rig.device.readContent(params, pads, setlists);
        QVERIFY(rig.pumpUntil([&] { return !snapshots.isEmpty(); }));
        QCOMPARE(rig.requests().size(), requests);
        KalderDataModel read;
        QVERIFY(read.loadFromJsonObject(
            snapshotOf(snapshots).value(KalderDevice::kSnapshotDocumentKey).toJsonObject()));
        // The flag is the expected result of the comparison, so it works both ways: a part that
        // was asked for must equal the unit's, and one that was not must still differ from it,
        // which shows that nothing extra was read.
        QCOMPARE(*read.config() == *rig.content.model()->config(), params);
        QCOMPARE(*read.setlists() == *rig.content.model()->setlists(), setlists);
    }

    // A snapshot asked for while a read runs never counts the parts that read
    // re-reads as whole: they hold part old, part new.
    void aSnapshotDuringAReadHoldsThePartsItRereadsAsNotWhole_data()
    {
        QTest::addColumn<bool>("params");
        QTest::addColumn<bool>("pads");
        QTest::addColumn<bool>("setlists");
        QTest::newRow("setlists") << false << false << true;
        QTest::newRow("pads") << false << true << false;
        QTest::newRow("all") << true << true << true;
    }
    void aSnapshotDuringAReadHoldsThePartsItRereadsAsNotWhole()
    {
        QFETCH(bool, params);
        QFETCH(bool, pads);
        QFETCH(bool, setlists);
        Rig rig;
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        rig.device.readContent();
        // A full read comes first so that every part counts as whole; otherwise a cleared bit
        // later on could simply mean the part had not been read yet.
        QVERIFY(rig.pumpUntil([&] { return !snapshots.isEmpty(); }));
        QCOMPARE(snapshotOf(snapshots).value(KalderDevice::kSnapshotPartsReadKey).toInt(),
            KalderDevice::kDataChangeMask);
        snapshots.clear();
        rig.device.readContent(params, pads, setlists);
        // Asked for before any pumping, so the new read is open and none of its replies has been
        // handled. The snapshot must arrive within the call, as the next line counts it without
        // running the rig.
        rig.device.requestSnapshot();
        QCOMPARE(snapshots.size(), 1);
        // Builds the bits of the parts being read again; the snapshot should have the full mask
        // without them. In the setlists row the parameter and pad bits stay set and just the
        // setlist bit is cleared.
        const int rereading = (params ? KalderDevice::kParamsChangedBit : 0)
            | (pads ? KalderDevice::kPadsChangedBit : 0) | (setlists ? KalderDevice::kSetlistsChangedBit : 0);
        // takeFirst() also empties the spy, so the wait further down ends on the read's own
        // closing snapshot and not on this one.
        const QVariantMap midRead = snapshots.takeFirst().first().toMap();
        QCOMPARE(midRead.value(KalderDevice::kSnapshotPartsReadKey).toInt(),
            KalderDevice::kDataChangeMask & ~rereading);
        // Whole content is denied as soon as one part is being read again, even though the other
        // two parts are still complete.
        QVERIFY(!midRead.value(KalderDevice::kSnapshotContentReadKey).toBool());
        QVERIFY(rig.pumpUntil([&] { return !snapshots.isEmpty(); }));
        QCOMPARE(snapshotOf(snapshots).value(KalderDevice::kSnapshotPartsReadKey).toInt(),
            KalderDevice::kDataChangeMask);
    }

    // The configuration the unit confirmed is what the device reports of it
    // afterwards, in its parameter values and in a snapshot asked for.
    void aConfirmedConfigurationIsTheDevicesAfterwards()
    {
        Rig rig;
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        rig.device.readContent();
        QVERIFY(rig.pumpUntil([&] { return !snapshots.isEmpty(); }));
        KalderDataModel edited;
        // Copied from the unit through JSON, so the written configuration differs from the one the
        // device has read in just the two values changed next.
        QVERIFY(edited.loadFromJsonString(rig.content.model()->toJsonString()));
        edited.config()->setBrightness(12);
        // Picks a theme that is sure to differ: 0 becomes 1 and anything else becomes 0. Writing
        // back the same value would prove nothing.
        edited.config()->setTheme(edited.config()->theme() == 0 ? 1 : 0);
        QSignalSpy configAck(&rig.device, &KalderDevice::configurationWriteAcknowledged);
        QSignalSpy parameters(&rig.device, &KalderDevice::parametersReceived);
        rig.device.doWriteConfiguration(configurationMap(edited));
        QVERIFY(rig.pumpUntil([&] { return configAck.size() == 1; }));
        // Taken quietly: nothing the unit reported by itself.
        QCOMPARE(parameters.size(), 0);
        // The device takes over the values once the unit has acknowledged them; no read is started
        // in between, so 12 can have come from the write alone.
        QCOMPARE(rig.device.currentParameters().brightness, 12);
        QCOMPARE(rig.device.currentParameters().theme, int(edited.config()->theme()));
        snapshots.clear();
        rig.device.requestSnapshot();
        KalderDataModel reported;
        QVERIFY(reported.loadFromJsonObject(
            snapshotOf(snapshots).value(KalderDevice::kSnapshotDocumentKey).toJsonObject()));
        QCOMPARE(int(reported.config()->brightness()), 12);
        QCOMPARE(int(reported.config()->theme()), int(edited.config()->theme()));
    }

    void nothingSelectedSendsNothing()
    {
        Rig rig;
        rig.device.readContent(false, false, false);
        QVERIFY(!rig.device.isReadAllInProgress());
        // The condition is never met, so the rig runs for its full limit. That gives a request
        // sent by mistake time to show up before the list is checked.
        rig.pumpUntil([] { return false; });
        QVERIFY(rig.requests().isEmpty());
    }

    void aStaleReplyOfAnEarlierReadNeverLandsInANewerOne()
    {
        Rig rig;
        rig.unit.setReplyDelayMs(5); // real time: the restart happens while a reply is on its way
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        QSignalSpy parameters(&rig.device, &KalderDevice::parametersReceived);
        rig.device.readContent();
        // The third BUTTON request is pad 2, and with the 5 ms delay its reply is still under way
        // when the read is restarted. The delay is real time, hence qWaitFor in place of the rig's
        // own pump.
        QVERIFY(QTest::qWaitFor([&] { return rig.unit.receivedCount(Content::kButton) == 3; }));
        // Forgets the first read's requests, so the counts below belong to the second read.
        rig.unit.clearReceived();
        rig.device.readContent(); // restarts while BUTTON 2 is answered
        QVERIFY(QTest::qWaitFor([&] { return !rig.device.isReadAllInProgress(); }, 20000));
        QCOMPARE(snapshots.size(), 1);
        compareWithUnit(snapshotOf(snapshots), rig.content.model());
        // The new read ran its own 229 requests once, in order: the old reply drove nothing.
        const QStringList requests = rig.requests();
        QCOMPARE(requests.count("PARAMETERS"), 1);
        QCOMPARE(requests.count("BUTTON_NUMBER"), 1);
        // A reply of the first read taken by the second would move it one step too far and send
        // extra or missing requests, so the total must stay exactly 229.
        QCOMPARE(requests.size(), 229);
        // One from each read: the first had got past its parameters before it was restarted.
        QCOMPARE(parameters.size(), 2);
        QCOMPARE(parameters.last().at(0).toMap().value("brightness").toInt(), 73);
    }

    void failedReadsPublishNoSnapshotAndTheDeviceReadsAgain_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("skip");
        // The skip lets that many requests of the command through first. With 5, pads 0 to 4 are
        // answered and pad 5 meets the fault; a count of 3 covers all the attempts the device
        // makes for one request.
        QTest::newRow("three failed pads end the read")
            << int(Content::kButton) << int(Fault::BARE_ACK) << 3 << 5;
        // A lost reply is asked for again: only one lost on every attempt fails the read.
        QTest::newRow("a pad silent three times") << int(Content::kButton) << int(Fault::NO_ANSWER) << 3 << 5;
        QTest::newRow("replies with a stale sequence three times")
            << int(Content::kButton) << int(Fault::STALE_SEQUENCE) << 3 << 5;
        QTest::newRow("no setlist info") << int(Content::kSetlistInfo) << int(Fault::BARE_ACK) << 3 << 0;
        // Nine tracks pass, so the fault hits the tenth and last. A read that is complete but for
        // one track must still fail.
        QTest::newRow("a track silent three times")
            << int(Content::kSetlistTrack) << int(Fault::NO_ANSWER) << 3 << 9;
    }
    void failedReadsPublishNoSnapshotAndTheDeviceReadsAgain()
    {
        QFETCH(int, command);
        QFETCH(int, fault);
        QFETCH(int, count);
        QFETCH(int, skip);
        Rig rig;
        LogCapture log;
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        QSignalSpy failures(&rig.device, &KalderDevice::readContentFailed);
        QSignalSpy completed(&rig.device, &KalderDevice::readContentCompleted);
        // Injected before the read starts, as requests go out as soon as it does.
        rig.content.injectFault(quint8(command), Fault(fault), count, skip);
        rig.device.readContent();
        QVERIFY(rig.pumpUntil([&] { return !rig.device.isReadAllInProgress(); }));
        QCOMPARE(failures.size(), 1);
        // A snapshot after a failure would hand a partly read unit to listeners as if it were
        // complete.
        QVERIFY(snapshots.isEmpty());
        QVERIFY(completed.isEmpty());
        QVERIFY(log.contains(QtWarningMsg, "Read of the unit failed"));

        // The three faults are used up, so the second read runs undisturbed. The failure count
        // staying at 1 shows that the ended read left nothing behind that fails later.
        rig.device.readContent();
        QVERIFY(rig.pumpUntil([&] { return !snapshots.isEmpty(); }));
        compareWithUnit(snapshotOf(snapshots), rig.content.model());
        QCOMPARE(failures.size(), 1);
        QCOMPARE(completed.size(), 1);
    }

    void aReadAllOnALossyLineAsksAgainAndMatchesTheUnit_data()
    {
        QTest::addColumn<int>("dropEvery");
        QTest::newRow("one reply in fifty lost") << 50;
        // The hardest rhythm a read can still survive: a retry follows each lost reply, and the
        // reply after a lost one gets through, so no request comes near three failures in a row.
        QTest::newRow("every other reply lost") << 2;
    }
    void aReadAllOnALossyLineAsksAgainAndMatchesTheUnit()
    {
        QFETCH(int, dropEvery);
        Rig rig;
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        QSignalSpy failures(&rig.device, &KalderDevice::readContentFailed);
        rig.unit.setDropEveryNthReply(dropEvery);
        rig.device.readContent();
        QVERIFY(rig.pumpUntil([&] { return !rig.device.isReadAllInProgress(); }));
        QVERIFY(failures.isEmpty());
        QCOMPARE(snapshots.size(), 1);
        compareWithUnit(snapshotOf(snapshots), rig.content.model());
        const int lost = rig.unit.droppedReplyCount();
        // The lower bound is integer division: 229 / 50 gives 4 and 229 / 2 gives 114. Retries
        // draw replies too, so the real number lost can be higher.
        QVERIFY(lost >= 229 / dropEvery);
        QCOMPARE(rig.requests().size(), 229 + lost); // each lost reply asked for once more
        // Retries are not counted as completed commands, so progress ends exactly at its total
        // however many replies were lost.
        QCOMPARE(rig.device.readAllCompletedCommandCount(), rig.device.readAllTotalCommandCount());
    }

    // A reply is taken only for what it answers: one that names another pad or
    // track, or a late answer that comes back once its number is in use again
    // (the host's 64 numbers wrapped), never fills the pad or track asked for.
    void repliesAreTakenOnlyForWhatTheyAnswer_data()
    {
        QTest::addColumn<QString>("read");
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("fault");
        QTest::newRow("read-all, a pad answered with the next pad's data")
            << "all" << int(Content::kButton) << int(Fault::WRONG_INDEX);
        QTest::newRow("read-all, a track answered with the next track's data")
            << "all" << int(Content::kSetlistTrack) << int(Fault::WRONG_INDEX);
        QTest::newRow("read-all, a pad's reply 64 numbers late")
            << "all" << int(Content::kButton) << int(Fault::LATE);
        QTest::newRow("pad read, a pad answered with the next pad's data")
            << "pads" << int(Content::kButton) << int(Fault::WRONG_INDEX);
        QTest::newRow("pad read, a pad's reply 64 numbers late")
            << "pads" << int(Content::kButton) << int(Fault::LATE);
        // No row pairs a setlist read with LATE. The default unit has ten tracks, so such a read
        // is over long before 64 sequence numbers have been used.
        QTest::newRow("setlist read, a track answered with the next track's data")
            << "setlists" << int(Content::kSetlistTrack) << int(Fault::WRONG_INDEX);
    }
    void repliesAreTakenOnlyForWhatTheyAnswer()
    {
        QFETCH(QString, read);
        QFETCH(int, command);
        QFETCH(int, fault);
        Rig rig;
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        QSignalSpy failed(&rig.device, &KalderDevice::readContentFailed);
        // One fault after two good answers, so the third request is hit: pad 2, or the third track
        // of the first setlist. A single fault is within the retries, so the read is expected to
        // succeed with the right data.
        rig.content.injectFault(quint8(command), Fault(fault), 1, 2);
        rig.startRead(read);
        QVERIFY(rig.pumpUntil([&] { return !rig.device.isReadAllInProgress(); }));
        QVERIFY(failed.isEmpty());
        QCOMPARE(snapshots.size(), 1);
        KalderDataModel got;
        QVERIFY(got.loadFromJsonObject(snapshotOf(snapshots).value(KalderDevice::kSnapshotDocumentKey).toJsonObject()));
        // A read of one part fills that part alone. Comparing the other one would fail on a
        // correct device, so each is checked just for the reads that cover it.
        if (read != "setlists")
            QVERIFY(*got.buttons() == *rig.content.model()->buttons());
        if (read != "pads")
            QVERIFY(*got.setlists() == *rig.content.model()->setlists());
    }

    // A write whose ACK comes late fails; the late ACK, arriving once its number is
    // in use again, never confirms a later pad the unit did not take.
    void aLateAckNeverConfirmsALaterWrite()
    {
        Rig rig;
        KalderDataModel edited;
        QVERIFY(edited.loadFromJsonString(rig.content.model()->toJsonString()));
        // Each pad gets a new name of its own, such as "E12", so a pad the unit did not take keeps
        // its old name and can be told from one it did.
        for (KalderButton* b : edited.buttons()->buttons())
            b->setName(QStringLiteral("E%1").arg(b->index()));
        QSignalSpy failed(&rig.device, &KalderDevice::padsWriteFailed);
        // The first pad's ACK passes and the second one's is held back, which is pad 3, as the
        // write begins with pads 2 and 3.
        rig.content.injectFault(Content::kButton, Fault::LATE, 1, 1);
        rig.device.doWritePads(padsMap(edited));
        QVERIFY(rig.pumpUntil([&] { return !failed.isEmpty(); }));
        const QList<int> reported = failed.first().at(0).value<QList<int>>();
        QCOMPARE(reported, QList<int> { 3 }); // the second pad written: its ACK came too late
        for (const KalderButton* b : edited.buttons()->buttons()) {
            // A write covers the pads whose button() is 2 to 5, so the others keep their names.
            // Pads reported as failed make no promise either way and are left out.
            if (b->button() < 2 || b->button() > 5 || reported.contains(b->index()))
                continue;
            // A late ACK taken for a later pad would show up here: that pad would be missing from
            // the report and yet still have its old name on the unit.
            QCOMPARE(rig.content.model()->buttons()->getButton(b->index())->name(), b->name());
        }
    }

    // A read that fails says why: a unit that went silent, replies that came but
    // could not be read, answers without data, or requests refused because the
    // unit was judged incompatible.
    void aFailedReadNamesItsCause_data()
    {
        QTest::addColumn<QString>("read");
        QTest::addColumn<int>("fault"); // -1: none
        QTest::addColumn<bool>("incompatible");
        QTest::addColumn<QString>("failure");
        const QString silent = "the unit stopped answering";
        const QString unreadable = "the unit's replies could not be read";
        const QString refused = "the unit was judged incompatible, so its commands were refused";
        // A read-all gives the bare cause, while the reads of one part put in front what could not
        // be read. Both are built from the same phrases, so the expected texts share them.
        QTest::newRow("read-all, a pad never answered") << "all" << int(Fault::NO_ANSWER) << false << silent;
        QTest::newRow("read-all, a pad's replies could not be read")
            << "all" << int(Fault::GARBLED) << false << unreadable;
        QTest::newRow("read-all, a pad answered without its data")
            << "all" << int(Fault::BARE_ACK) << false << "the unit answered without the data asked for";
        QTest::newRow("read-all, an incompatible unit") << "all" << -1 << true << refused;
        // Pads are numbered from 0: the test lets four requests pass, 0 to 3, so the message names
        // pad 4.
        QTest::newRow("pad read, a pad's replies could not be read")
            << "pads" << int(Fault::GARBLED) << false << "pad 4 could not be read: " + unreadable;
        QTest::newRow("pad read, a pad never answered")
            << "pads" << int(Fault::NO_ANSWER) << false << "pad 4 could not be read: " + silent;
        QTest::newRow("pad read, an incompatible unit")
            << "pads" << -1 << true << "the unit did not report its pad count: " + refused;
        QTest::newRow("setlist read, a track's replies could not be read")
            << "setlists" << int(Fault::GARBLED) << false << "1 track could not be read: " + unreadable;
        QTest::newRow("setlist read, an incompatible unit")
            << "setlists" << -1 << true << "the unit did not list its setlists: " + refused;
    }
    void aFailedReadNamesItsCause()
    {
        QFETCH(QString, read);
        QFETCH(int, fault);
        QFETCH(bool, incompatible);
        QFETCH(QString, failure);
        SimulatedKalder::Identity identity;
        // The protocol version is part of the unit's identity and has to be set before the rig is
        // built.
        if (incompatible)
            identity.vProtVersion = "2.0.0";
        Rig rig({ 5, 5 }, identity);
        // An incompatible unit still completes its handshake. It is the commands after it that are
        // refused, which is why the reads start and then fail with a message and not for lack of a
        // link.
        QCOMPARE(rig.device.protocol()->isAuthenticated(), true);
        // A fault of -1 injects nothing. Otherwise the fifth request is hit on all three attempts,
        // so the retries cannot hide the cause.
        if (fault >= 0)
            rig.content.injectFault(read == "setlists" ? Content::kSetlistTrack : Content::kButton, Fault(fault), 3, 4);
        QSignalSpy failed(&rig.device, &KalderDevice::readContentFailed);
        rig.startRead(read);
        QVERIFY(rig.pumpUntil([&] { return !failed.isEmpty(); }));
        QCOMPARE(failed.first().at(0).toString(), failure);
    }

    void standalonePadReadCountsAndEnds()
    {
        Rig rig;
        // The unit keeps its 216 pads and just reports 10, so the ten BUTTON requests counted
        // below show that the device follows the reported count and not a fixed size.
        rig.content.setReportedPadCount(10);
        QSignalSpy count(&rig.device, &KalderDevice::buttonCountReceived);
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        rig.device.requestButtonConfigs();
        QVERIFY(rig.pumpUntil([&] { return !rig.device.isReadAllInProgress(); }));
        QCOMPARE(count.size(), 1);
        QCOMPARE(count.first().at(0).toInt(), 10);
        QCOMPARE(snapshots.size(), 1);
        QCOMPARE(rig.unit.receivedCount(Content::kButton), 10);
        KalderDataModel read;
        QVERIFY(read.loadFromJsonObject(
            snapshotOf(snapshots).value(KalderDevice::kSnapshotDocumentKey).toJsonObject()));
        // Index 9 is the last pad of the ten, the one an off-by-one in the walk would miss.
        QVERIFY(*read.buttons()->getButton(9) == *rig.content.model()->buttons()->getButton(9));
    }

    void standaloneReadsThatStopShortLeaveTheDeviceReadable_data()
    {
        QTest::addColumn<bool>("pads");
        QTest::addColumn<int>("padCount");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("succeeds");
        // Three failures use up the attempts for one pad, while two leave a third attempt that
        // succeeds. The row with 0 pads must also end with a snapshot: an empty walk is a finished
        // one and not a failure.
        QTest::newRow("pad read aborted after three failures") << true << 216 << 3 << false;
        QTest::newRow("two pad failures are retried") << true << 216 << 2 << true;
        QTest::newRow("no pads at all") << true << 0 << 0 << true;
        QTest::newRow("a skipped track") << false << 216 << 3 << false;
        QTest::newRow("two track failures are retried") << false << 216 << 2 << true;
    }
    void standaloneReadsThatStopShortLeaveTheDeviceReadable()
    {
        QFETCH(bool, pads);
        QFETCH(int, padCount);
        QFETCH(int, failures);
        QFETCH(bool, succeeds);
        Rig rig;
        rig.content.setReportedPadCount(padCount);
        // Four requests pass first, so pad 4 or track 4 is hit; BARE_ACK is an answer without
        // data, which the device treats as a failed attempt.
        rig.content.injectFault(
            pads ? Content::kButton : Content::kSetlistTrack, Fault::BARE_ACK, failures, 4);
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        QSignalSpy failed(&rig.device, &KalderDevice::readContentFailed);
        if (pads)
            rig.device.requestButtonConfigs();
        else
            rig.device.requestSetlist();
        QVERIFY(rig.pumpUntil([&] { return !rig.device.isReadAllInProgress(); }));
        // Each read ends in one of two ways, a snapshot or a failure, and never in both or
        // neither.
        QCOMPARE(snapshots.size(), succeeds ? 1 : 0);
        QCOMPARE(failed.size(), succeeds ? 0 : 1);
        // Unlike a failed pad, a failed track does not end the walk: nine tracks are asked for
        // once and track 4 three times, 12 requests. The read still counts as failed and gives no
        // snapshot.
        if (!pads && !succeeds)
            QCOMPARE(rig.unit.receivedCount(Content::kSetlistTrack), 10 + 2); // track 4 skipped, 5 read on

        // The device can read again.
        rig.device.readContent();
        // Counts the snapshot of the first read, if there was one. An earlier read that left its
        // running state behind would block this one, and the wait would run out.
        QVERIFY(rig.pumpUntil([&] { return snapshots.size() == (succeeds ? 2 : 1); }));
    }

    void standaloneStepsWalkWhatTheLastCountNamed()
    {
        Rig rig;
        LogCapture log;
        rig.content.setReportedPadCount(4);
        QSignalSpy count(&rig.device, &KalderDevice::buttonCountReceived);
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        rig.device.requestButtonCount();
        // Waits on the log because a count asked for on its own emits no signal, as the next line
        // checks.
        QVERIFY(rig.pumpUntil([&] { return log.contains(QtDebugMsg, "Button count: 4"); }));
        QVERIFY(count.isEmpty()); // the count alone starts nothing and announces nothing
        QVERIFY(rig.requests() == QStringList { "BUTTON_NUMBER" });

        // The pad walk uses the count stored a moment ago and does not ask for it again, so
        // BUTTON_NUMBER appears once in the list below.
        rig.device.startRequestingButtonConfigs();
        QVERIFY(rig.pumpUntil([&] { return !snapshots.isEmpty(); }));
        QCOMPARE(rig.requests(),
            (QStringList { "BUTTON_NUMBER", "BUTTON 0", "BUTTON 1", "BUTTON 2", "BUTTON 3" }));
        KalderDataModel read;
        QVERIFY(read.loadFromJsonObject(
            snapshotOf(snapshots).value(KalderDevice::kSnapshotDocumentKey).toJsonObject()));
        QVERIFY(*read.buttons()->getButton(3) == *rig.content.model()->buttons()->getButton(3));

        // The setlist walk follows the last SETLIST_INFO the device decoded.
        rig.device.readContent(false, false, true);
        QVERIFY(rig.pumpUntil([&] { return snapshots.size() == 2; }));
        rig.unit.clearReceived();
        // Starts at the tracks without a SETLIST_INFO of its own. It needs the setlist read above
        // to have been decoded first, as the ten tracks to ask for come from there.
        rig.device.startRequestingSetlistTracks();
        QVERIFY(rig.pumpUntil([&] { return snapshots.size() == 3; }));
        QStringList tracks;
        for (int i = 0; i < 10; ++i)
            tracks << QStringLiteral("SETLIST_TRACK %1,%2").arg(i / 5).arg(i % 5);
        QCOMPARE(rig.requests(), tracks);

        // A count that fails leaves no pads to walk.
        rig.unit.clearReceived();
        rig.content.injectFault(Content::kButtonNumber, Fault::BARE_ACK);
        rig.device.requestButtonCount();
        QVERIFY(rig.pumpUntil([&] { return log.contains(QtWarningMsg, "Failed to get button count"); }));
        rig.device.startRequestingButtonConfigs();
        // With no pads to walk the step ends at once and still publishes a snapshot. The four
        // remembered from the earlier count must be gone, or BUTTON requests would follow in the
        // list.
        QVERIFY(rig.pumpUntil([&] { return snapshots.size() == 4; }));
        QCOMPARE(rig.requests(), QStringList { "BUTTON_NUMBER" });
    }

    void theSetlistNumberReadNeverReachesTheUnit()
    {
        Rig rig;
        LogCapture log;
        // The command is refused by name before anything is sent, so both warnings are there
        // without running the rig.
        rig.device.requestSetlistNumber(1);
        QVERIFY(log.contains(QtWarningMsg, "Unknown command:"));
        QVERIFY(log.contains(QtWarningMsg, "SETLIST_NUMBER"));
        // Pumps in the hope of a request; its result is ignored, since running to the limit is the
        // expected outcome and the list is checked next.
        rig.pumpUntil([&] { return !rig.requests().isEmpty(); });
        QVERIFY(rig.requests().isEmpty());
        QVERIFY(!log.contains(QtDebugMsg, "Setlist number:"));
    }

    void standaloneReadsWaitForARunningReadAll()
    {
        Rig rig;
        LogCapture log;
        rig.device.readContent();
        // Both calls are dropped with a warning and not queued: once the read-all is over the
        // total is still 229, where queued reads would have added 217 and 11 more.
        rig.device.requestButtonConfigs();
        rig.device.requestSetlist();
        QVERIFY(log.contains(QtWarningMsg, "Read all in progress, skipping standalone button request"));
        QVERIFY(log.contains(QtWarningMsg, "Read all in progress, skipping standalone setlist request"));
        QVERIFY(rig.pumpUntil([&] { return !rig.device.isReadAllInProgress(); }));
        QCOMPARE(rig.requests().size(), 229);
    }

    void editsWrittenToTheUnitComeBackThroughAFreshRead()
    {
        Rig rig;
        KalderDataModel edited;
        QVERIFY(edited.loadFromJsonString(rig.content.model()->toJsonString()));
        edited.config()->setBrightness(12);
        edited.config()->setKalmode(KalderDataEnums::trackMode_reaper_setList);
        edited.config()->setLoopCreate({ QVariantList { 9, 9, 9 }, QVariantList { 2, 2, 2 },
            QVariantList { 3, 3, 3 }, QVariantList { 4, 4, 4 } });
        for (KalderButton* b : edited.buttons()->buttons()) {
            // Edits are limited to the pads a write sends. A change to any other pad would not
            // reach the unit, and the comparison at the end would fail.
            if (b->button() >= 2 && b->button() <= 5) {
                b->setName(QStringLiteral("E%1").arg(b->index() % 1000));
                // Gives notes within 0 to 127 whatever the index: pad 3 gets 124, and pad 130 gets
                // 127 - 2 = 125.
                b->midiTrigger()->setNote(127 - b->index() % 128);
                b->btnEvent()->setLongPress(KalderDataEnums::ButtonModeEvent(3));
            }
        }
        edited.setlists()->clearSetlists();
        for (int s = 0; s < 3; ++s) {
            KalderSetlist* setlist
                = edited.setlists()->createSetlist(QStringLiteral("New %1").arg(s), s == 1 ? 4 : 2);
            // The setlists get 4, 5 and 6 tracks, so a count carried over from a neighbouring
            // setlist would not go unnoticed.
            for (int t = 0; t < 4 + s; ++t) {
                auto* track = new KalderTrack(setlist);
                track->setName(QStringLiteral("N%1.%2").arg(s).arg(t));
                track->setKey(QStringLiteral("F"));
                track->setLength(100 + t);
                track->setBpm(140);
                // The map sent to the device has no note, so this sets what the unit is expected
                // to hold: 1, 2, 3 and so on in the MIDI setlist, 0 in the others.
                track->setMidiNote(s == 1 ? t + 1 : 0); // MIDI setlists number their notes
                setlist->addTrack(track);
            }
            edited.setlists()->addSetlist(setlist);
        }

        QSignalSpy configAck(&rig.device, &KalderDevice::configurationWriteAcknowledged);
        QSignalSpy padsAck(&rig.device, &KalderDevice::padsWriteAcknowledged);
        QSignalSpy setlistsDone(&rig.device, &KalderDevice::setlistWriteCompleted);
        // The three kinds of write are started without waiting for one another. One wait then
        // covers all three, as they may finish in any order.
        rig.device.doWriteConfiguration(configurationMap(edited));
        rig.device.doWritePads(padsMap(edited));
        rig.device.doWriteSetlist(setlistMap(edited));
        QVERIFY(rig.pumpUntil(
            [&] { return configAck.size() == 1 && padsAck.size() == 1 && setlistsDone.size() == 1; }));
        // Of the 216 pads handed over, 96 are sent, followed by a single save for the whole run;
        // the setlists are likewise saved once and not per setlist.
        QCOMPARE(rig.unit.receivedCount(Content::kButton), 96);
        QCOMPARE(rig.content.saveCount(Content::kButtonSave), 1);
        QCOMPARE(rig.content.saveCount(Content::kSetlistSave), 1);

        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        rig.device.readContent();
        QVERIFY(rig.pumpUntil([&] { return !snapshots.isEmpty(); }));
        // Compared with the edited model and not with the unit's, so a value lost on the way in is
        // caught as well as one lost on the way out.
        compareWithUnit(snapshotOf(snapshots), &edited);
    }

    // The wire carries ASCII only and the unit's records are short: what a
    // confirmed write reports is what the unit holds, and a read brings the same.
    void aConfirmedWriteReportsTheNamesAsTheUnitHoldsThem()
    {
        Rig rig;
        QSignalSpy padsAck(&rig.device, &KalderDevice::padsWriteAcknowledged);
        QSignalSpy setlistsDone(&rig.device, &KalderDevice::setlistWriteCompleted);
        QSignalSpy told(&rig.device, &KalderDevice::namesHeldOtherwise);
        // Characters outside ASCII are dropped and not replaced: this name has none left and
        // becomes empty, while "C♯m" below becomes "Cm". Pad 3 has a plain name and serves as the
        // control.
        const QVariantMap pads { { "2", QVariantMap { { "name", QStringLiteral("Πάμε") } } },
            { "3", QVariantMap { { "name", "PREV" } } } };
        const QVariantList tracks { QVariantMap { { "name", QStringLiteral("東京の夜景と音楽です") },
                                        { "key", QStringLiteral("C♯m") } },
            QVariantMap { { "name", QStringLiteral("Song 😀 at the end of") }, { "key", "Am" } } };
        const QVariantMap setlists { { "setlists",
            QVariantList { QVariantMap { { "name", QStringLiteral("Καλησπέρα Αθήνα Καλη") }, { "type", 1 },
                               { "tracks", tracks } },
                QVariantMap { { "name", "Plain" }, { "type", 4 },
                    { "tracks", QVariantList { QVariantMap { { "name", "Intro" } } } } } } } };
        rig.device.doWritePads(pads);
        rig.device.doWriteSetlist(setlists);
        QVERIFY(rig.pumpUntil([&] { return padsAck.size() == 1 && setlistsDone.size() == 1; }));

        // The acknowledgement carries the map as the unit holds it, not as it was passed in, so a
        // caller can take it over without reading the unit again.
        const QVariantMap heldPads = padsAck.first().at(0).toMap();
        QCOMPARE(heldPads.value("2").toMap().value("name").toString(), QString());
        QCOMPARE(heldPads.value("3").toMap().value("name").toString(), QStringLiteral("PREV"));
        const QVariantList held = setlistsDone.first().at(0).toMap().value("setlists").toList();
        QCOMPARE(held.size(), 2);
        // The three words vanish but the two spaces between them are ASCII and stay; the name is
        // not trimmed. In the same way "Song 😀 at" keeps both of its spaces.
        QCOMPARE(held.at(0).toMap().value("name").toString(), QStringLiteral("  "));
        const QVariantList heldTracks = held.at(0).toMap().value("tracks").toList();
        QCOMPARE(heldTracks.at(0).toMap().value("name").toString(), QString());
        QCOMPARE(heldTracks.at(0).toMap().value("key").toString(), QStringLiteral("Cm"));
        QCOMPARE(heldTracks.at(1).toMap().value("name").toString(), QStringLiteral("Song  at the end of"));
        // The map gave this track no note. The setlist is of type 4, whose tracks are numbered
        // from 1.
        QCOMPARE(held.at(1).toMap().value("tracks").toList().at(0).toMap().value("note").toInt(), 1);

        // Told once per write, naming each place.
        QCOMPARE(told.size(), 2);
        QVERIFY(told.at(0).at(0).toString().contains(
            QStringLiteral("Pad PLAY (ABLETON, Bank 1): \"Πάμε\" as \"\"")));
        const QString setlistMessage = told.at(1).at(0).toString();
        // The four are the setlist's name, the first track's name and key, and the second track's
        // name; "Plain" and "Intro" are pure ASCII and do not count.
        QVERIFY(setlistMessage.startsWith("4 setlist and track names"));
        QVERIFY(setlistMessage.contains(QStringLiteral("Setlist 1: \"Καλησπέρα Αθήνα Καλη\" as \"  \"")));

        // The unit holds exactly what was reported, and a read brings no other name.
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        rig.device.readContent();
        QVERIFY(rig.pumpUntil([&] { return !snapshots.isEmpty(); }));
        KalderDataModel read;
        QVERIFY(read.loadFromJsonObject(
            snapshotOf(snapshots).value(KalderDevice::kSnapshotDocumentKey).toJsonObject()));
        // The same checks run on the unit's own model and on the one just read, so a name changed
        // during the read is told apart from one the write reported wrongly.
        const QList<const KalderDataModel*> holders { rig.content.model(), &read };
        for (const KalderDataModel* model : holders) {
            QCOMPARE(model->buttons()->getButton(2)->name(), QString());
            for (int s = 0; s < held.size(); ++s) {
                const QVariantMap setlist = held.at(s).toMap();
                const KalderSetlist* unitSetlist = model->setlists()->getSetlist(s);
                QCOMPARE(unitSetlist->name(), setlist.value("name").toString());
                const QVariantList rows = setlist.value("tracks").toList();
                // Checked before the rows are walked, as getTrack() is dereferenced for each of
                // them below.
                QCOMPARE(unitSetlist->trackCount(), rows.size());
                for (int t = 0; t < rows.size(); ++t) {
                    QCOMPARE(unitSetlist->getTrack(t)->name(), rows.at(t).toMap().value("name").toString());
                    QCOMPARE(unitSetlist->getTrack(t)->key(), rows.at(t).toMap().value("key").toString());
                }
            }
        }
    }

    void aPadWriteThatFailsSaysWhichPadsAndSavesNothing()
    {
        Rig rig;
        LogCapture log;
        QSignalSpy acked(&rig.device, &KalderDevice::padsWriteAcknowledged);
        QSignalSpy failed(&rig.device, &KalderDevice::padsWriteFailed);
        rig.content.injectFault(Content::kButton, Fault::NO_ANSWER, 1, 1); // the second pad, index 3
        rig.device.doWritePads(padsMap(*rig.content.model()));
        QVERIFY(rig.pumpUntil([&] { return !failed.isEmpty(); }));
        // One lost answer is enough: a pad write is not repeated as a read is. The count of 96
        // below confirms it, since a repeat would have made it 97.
        QCOMPARE(failed.first().at(0).value<QList<int>>(), QList<int> { 3 });
        QCOMPARE(rig.unit.receivedCount(Content::kButton), 96); // the rest still went over
        // The save is sent after a run in which all pads were acknowledged. Here 95 were taken, so
        // the unit is not told to store a set with a gap.
        QCOMPARE(rig.unit.receivedCount(Content::kButtonSave), 0);
        QVERIFY(acked.isEmpty());
        QVERIFY(!log.contains(QtInfoMsg, "All pad configurations sent successfully"));
        QVERIFY(!rig.device.isPadWriteRunning());
    }

    // A show writes pads and reads the unit over and over. At the default rules
    // each write or read is a few lines whatever the count of pads and tracks,
    // a read ends with one line that sums it up, and each frame and record is
    // traffic, logged only when asked for, and then as one short line.
    void writesAndReadsLogOneLinePerEventAtTheDefaultRules_data()
    {
        QTest::addColumn<bool>("padWrite");
        QTest::addColumn<bool>("traffic");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("perRecord"); // in traffic.records, once a pad or track
        QTest::addColumn<int>("records");
        const QString written = QStringLiteral("Button configs saved to device");
        const QString read = QStringLiteral("Read parameters, 216 pads, 8 setlists with 960 tracks in ");
        // The last two columns name a piece of text found once in each pad's or track's record
        // line and how many such lines to expect: 96 pads written or 8 x 120 = 960 tracks read.
        QTest::newRow("pad write") << true << false << written << QString("config:") << 96;
        QTest::newRow("read all, eight full setlists")
            << false << false << read << QString(", Track ") << 960;
        QTest::newRow("pad write, traffic asked for") << true << true << written << QString("config:") << 96;
        QTest::newRow("read all, traffic asked for") << false << true << read << QString(", Track ") << 960;
    }
    void writesAndReadsLogOneLinePerEventAtTheDefaultRules()
    {
        QFETCH(bool, padWrite);
        QFETCH(bool, traffic);
        QFETCH(QString, summary);
        QFETCH(QString, perRecord);
        QFETCH(int, records);
        // Filter rules are global to the process, so they are set before the rig is built and put
        // back further down.
        QLoggingCategory::setFilterRules(
            Logger::defaultFilterRules() + (traffic ? QStringLiteral("traffic.*.debug=true\n") : QString()));
        // Built ahead of the capture, so the lines logged while connecting do not count towards
        // the limit.
        Rig rig(QList<int>(8, 120));
        LogCapture log;
        QSignalSpy acked(&rig.device, &KalderDevice::padsWriteAcknowledged);
        if (padWrite) {
            rig.device.doWritePads(padsMap(*rig.content.model()));
            QVERIFY(rig.pumpUntil([&] { return !acked.isEmpty(); }));
        } else {
            rig.device.readContent();
            QVERIFY(rig.pumpUntil([&] { return !rig.device.isReadAllInProgress(); }));
        }
        // Put back before the comparisons, because a failing one returns at once and would leave
        // the traffic rules on for the tests that follow.
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(log.count(QtInfoMsg, summary), 1);
        QCOMPARE(log.problemCount(), 0);
        QStringList shown;
        for (const LogCapture::Entry& e : log.entries()) {
            if (!e.category.startsWith(QLatin1String("traffic.")))
                shown << e.category + QLatin1Char(' ') + e.message;
        }
        // Five lines is the limit for 96 pads and for 960 tracks alike. A log line per record at
        // the default rules would break it at once, and the message lists the lines found.
        QVERIFY2(shown.size() <= 5, qPrintable(shown.join(QLatin1Char('\n'))));
        const QStringList frames = log.messages(QStringLiteral("traffic.frames"));
        const QStringList recordLines = log.messages(QStringLiteral("traffic.records"));
        if (!traffic) {
            QCOMPARE(frames, QStringList());
            QCOMPARE(recordLines, QStringList());
            return;
        }
        // At least a request and a reply for each record, so 1920 frames for 960 tracks. It is a
        // lower bound, as the other commands and PINGs add more.
        QVERIFY(frames.size() >= 2 * records);
        for (const QString& line : frames)
            QVERIFY2(line.size() < 400, qPrintable(line.left(400)));
        for (const QString& line : recordLines)
            QVERIFY2(line.size() < 600, qPrintable(line.left(800)));
        // The length limits above would also hold for an empty log; this count shows that each pad
        // or track really got its one line.
        QCOMPARE(recordLines.filter(perRecord).size(), records);
    }

    void writesOfOneKindNeverInterleave()
    {
        Rig rig;
        QVariantMap first;
        QVariantMap second;
        for (int i : { 2, 3, 4 })
            first.insert(QString::number(i), QVariantMap { { "name", "A" } });
        for (int i : { 11, 12 })
            second.insert(QString::number(i), QVariantMap { { "name", "B" } });
        QSignalSpy acked(&rig.device, &KalderDevice::padsWriteAcknowledged);
        rig.device.doWritePads(first);
        // Started while the first write is running, so it has to wait its turn; the two use
        // different pads, which lets the list below show who sent what.
        rig.device.doWritePads(second);
        QVERIFY(rig.pumpUntil([&] { return acked.size() == 2; }));
        QStringList pads;
        for (const QString& r : rig.requests())
            pads << r.section(',', 0, 0);
        // The first write's save comes before the second write's first pad. Mixed runs would let
        // one write's save store the other's half-sent pads.
        QCOMPARE(pads,
            (QStringList { "BUTTON 2", "BUTTON 3", "BUTTON 4", "BUTTON_SAVE", "BUTTON 11", "BUTTON 12",
                "BUTTON_SAVE" }));

        rig.unit.clearReceived();
        QSignalSpy done(&rig.device, &KalderDevice::setlistWriteCompleted);
        const QVariantMap one { { "setlists", QVariantList { QVariantMap { { "name", "One" } } } } };
        const QVariantMap two { { "setlists", QVariantList { QVariantMap { { "name", "Two" } } } } };
        rig.device.doWriteSetlist(one);
        rig.device.doWriteSetlist(two);
        QVERIFY(rig.pumpUntil([&] { return done.size() == 2; }));
        // A setlist write erases everything, sends its setlists and saves. If two were
        // interleaved, the second erase could wipe what the first had sent but not yet saved.
        QCOMPARE(rig.requests(),
            (QStringList { "SETLIST_ERASE_ALL", "SETLIST_INFO 0,0,0,One", "SETLIST_SAVE", "SETLIST_ERASE_ALL",
                "SETLIST_INFO 0,0,0,Two", "SETLIST_SAVE" }));
        QCOMPARE(rig.content.model()->setlists()->getSetlist(0)->name(), QStringLiteral("Two"));
    }

    void aSetlistWriteTheUnitCannotTakeErasesNothing()
    {
        Rig rig;
        QSignalSpy failed(&rig.device, &KalderDevice::setlistWriteFailed);
        const int before = rig.content.model()->setlists()->count();
        QVariantList nine;
        // Nine is one more than the eight setlists the largest unit in these tests holds.
        for (int i = 0; i < 9; ++i)
            nine << QVariantMap { { "name", "S" } };
        rig.device.doWriteSetlist({ { "setlists", nine } });
        // The refusal comes within the call, before any request. It has to come before the erase,
        // since afterwards the unit's old setlists would be gone.
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.first().at(0).toString().contains("unchanged"));
        rig.pumpUntil([] { return false; });
        QCOMPARE(rig.unit.receivedCount(Content::kSetlistEraseAll), 0);
        QCOMPARE(rig.content.model()->setlists()->count(), before);
    }

    void aSetlistStepThatFailsAfterTheEraseIsRetriedThenReportedLoudly_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("one lost acknowledgement is retried") << 1 << true;
        QTest::newRow("three lost acknowledgements are reported") << 3 << false;
    }
    void aSetlistStepThatFailsAfterTheEraseIsRetriedThenReportedLoudly()
    {
        QFETCH(int, failures);
        QFETCH(bool, succeeds);
        Rig rig;
        LogCapture log;
        KalderDataModel edited;
        QVERIFY(edited.loadFromJsonString(rig.content.model()->toJsonString()));
        for (KalderSetlist* s : edited.setlists()->setlists())
            for (KalderTrack* t : s->tracks())
                t->setMidiNote(s->type() == KalderDataEnums::SLT_MIDI ? t->midiNote() : 0);
        QSignalSpy done(&rig.device, &KalderDevice::setlistWriteCompleted);
        QSignalSpy failed(&rig.device, &KalderDevice::setlistWriteFailed);
        // Two tracks pass and the third goes unanswered. Unlike pads, setlist steps are repeated:
        // one loss is made good by the next attempt, and three end the write.
        rig.content.injectFault(Content::kSetlistTrack, Fault::NO_ANSWER, failures, 2);
        rig.device.doWriteSetlist(setlistMap(edited));
        QVERIFY(rig.pumpUntil([&] { return !done.isEmpty() || !failed.isEmpty(); }));
        QCOMPARE(done.size(), succeeds ? 1 : 0);
        QCOMPARE(failed.size(), succeeds ? 0 : 1);
        if (!succeeds) {
            // By now the erase has been carried out, so the message must tell the user that the
            // old setlists are gone. That is also why the log entry is critical and not a warning.
            QVERIFY(failed.first().at(0).toString().contains("erased"));
            QVERIFY(log.contains(QtCriticalMsg, "write the setlists again"));
            // Nothing is saved after a failed step, so the incomplete setlists are not stored as
            // if they were finished.
            QCOMPARE(rig.content.saveCount(Content::kSetlistSave), 0);
        } else {
            // A retried step does not lead to a second save.
            QCOMPARE(rig.content.saveCount(Content::kSetlistSave), 1);
        }
        QVERIFY(!rig.device.isSetlistWriteRunning());
    }

    void aConfigurationWriteThatFailsIsReported()
    {
        Rig rig;
        LogCapture log;
        QSignalSpy acked(&rig.device, &KalderDevice::configurationWriteAcknowledged);
        QSignalSpy failed(&rig.device, &KalderDevice::configurationWriteFailed);
        rig.content.injectFault(Content::kParameters, Fault::NO_ANSWER);
        rig.device.doWriteConfiguration({ { "brightness", 5 } });
        QVERIFY(rig.pumpUntil([&] { return !failed.isEmpty(); }));
        QVERIFY(acked.isEmpty());
        QVERIFY(log.contains(QtWarningMsg, "Configuration write failed"));
        // The value before the write, not the 5 that was sent, so the reported failure agrees with
        // what the unit holds.
        QCOMPARE(int(rig.content.model()->config()->brightness()), 73);
    }

    void writesWithoutAUnitFailAtOnceAndBlockNothing()
    {
        KalderDevice device(kPid, kPid); // no engine yet
        QSignalSpy padsFailed(&device, &KalderDevice::padsWriteFailed);
        QSignalSpy setlistFailed(&device, &KalderDevice::setlistWriteFailed);
        QSignalSpy configFailed(&device, &KalderDevice::configurationWriteFailed);
        device.doWritePads({ { "2", QVariantMap {} } });
        // The report is there as soon as the call returns, with no event loop running. The running
        // flag must be down as well, or later writes would queue behind one that cannot end.
        QCOMPARE(padsFailed.size(), 1);
        QVERIFY(!padsFailed.first().at(1).toBool()); // never connected: no link was lost
        QVERIFY(!device.isPadWriteRunning());
        device.doWriteSetlist({ { "setlists", QVariantList {} } });
        QCOMPARE(setlistFailed.size(), 1);
        // Even an empty map is reported as failed when there is no unit, so a caller waiting for
        // an answer gets one.
        device.doWriteConfiguration({});
        QCOMPARE(configFailed.size(), 1);
    }

    void aLostLinkEndsRunningReadsAndWritesWithAReport()
    {
        Rig rig;
        QSignalSpy readFailed(&rig.device, &KalderDevice::readContentFailed);
        QSignalSpy padsFailed(&rig.device, &KalderDevice::padsWriteFailed);
        rig.device.requestButtonConfigs();
        rig.device.doWritePads(padsMap(*rig.content.model()));
        // The read and the pad write both send BUTTON requests, so the six are a mix of the two.
        // The wait makes sure the link drops in the middle of the work.
        QVERIFY(rig.pumpUntil([&] { return rig.unit.receivedCount(Content::kButton) >= 6; }));
        // Both reports must be out when stop() returns, because the engine gives no answer for the
        // requests it drops and nothing later would end the runs.
        rig.device.stop(); // the engine drops every open request unanswered
        QCOMPARE(readFailed.size(), 1);
        QCOMPARE(padsFailed.size(), 1);
        // Names the pads not known to be written, so the caller can tell what to send again.
        QVERIFY(!padsFailed.first().at(0).value<QList<int>>().isEmpty());
        QVERIFY(padsFailed.first().at(1).toBool()); // told as a lost connection
        QVERIFY(!rig.device.isReadAllInProgress());
        QVERIFY(!rig.device.isPadWriteRunning());

        // Back on line, the device reads and writes again.
        rig.device.start();
        QVERIFY(rig.pumpUntil([&] { return rig.device.isAuthenticated(); }));
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        QSignalSpy acked(&rig.device, &KalderDevice::padsWriteAcknowledged);
        // A write and a read at once after reconnecting: either would be refused or left waiting
        // if the broken run had kept its state.
        rig.device.doWritePads({ { "2", QVariantMap { { "name", "Back" } } } });
        rig.device.readContent();
        QVERIFY(rig.pumpUntil([&] { return !snapshots.isEmpty() && !acked.isEmpty(); }));
    }

    void writesQueuedBehindARunAreReportedWhenTheLinkDrops()
    {
        Rig rig;
        QSignalSpy padsFailed(&rig.device, &KalderDevice::padsWriteFailed);
        QSignalSpy setlistFailed(&rig.device, &KalderDevice::setlistWriteFailed);
        rig.device.doWritePads(padsMap(*rig.content.model()));
        rig.device.doWritePads({ { "12", QVariantMap { { "name", "Queued" } } } });
        // Two setlist writes beside the two pad writes: each kind has its own queue, so one of
        // each is running and one of each is waiting when the link drops.
        rig.device.writeSetlist(setlistMap(*rig.content.model()));
        rig.device.writeSetlist(setlistMap(*rig.content.model()));
        QVERIFY(rig.pumpUntil([&] { return rig.unit.receivedCount(Content::kButton) >= 3; }));
        rig.device.stop();
        // The running runs and the ones waiting behind them: each reported, none silently gone.
        QCOMPARE(padsFailed.size(), 2);
        // The waiting write is reported with its own pad, 12, and not with those of the run in
        // front of it.
        QCOMPARE(padsFailed.last().at(0).value<QList<int>>(), QList<int> { 12 });
        QVERIFY(padsFailed.first().at(1).toBool() && padsFailed.last().at(1).toBool());
        QCOMPARE(setlistFailed.size(), 2);
        // Runs on after the reports to show that none of the four writes is reported a second
        // time.
        rig.pumpUntil([] { return false; });
        QCOMPARE(padsFailed.size(), 2);
        QCOMPARE(setlistFailed.size(), 2);
    }

    void inboundCommandsYieldTheirSignals_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QVariantList>("arguments");
        auto row = [](const char* name, int id, const QVariantList& values, const char* signal,
                       const QVariantList& args) {
            QTest::newRow(name) << id << values << QByteArray(signal) << args;
        };
        // The signal puts the track before the target although the wire sends the target first: {
        // 0x12, 3 } arrives as (3, 0x12).
        row("play", 82, { 0x12, 3 }, SIGNAL(playRequested(uint, int)), { 3u, 0x12 });
        // With the track missing from the message the signal carries 0xFFFFFFFF, the largest uint,
        // which cannot be mistaken for track 0.
        row("play, no track", 82, { 0x14 }, SIGNAL(playRequested(uint, int)), { 0xFFFFFFFFu, 0x14 });
        row("stop", 83, { 0x16 }, SIGNAL(stopRequested(int)), { 0x16 });
        row("stop for a target of the bridges' own", 83, { 0x30 }, SIGNAL(stopRequested(int)), { 0x30 });
        row("pause", 84, { 0x12 }, SIGNAL(pauseRequested(int)), { 0x12 });
        row("fast forward start", 85, { 0x12, 1 }, SIGNAL(fastForwardStartRequested()), {});
        row("fast forward stop", 85, { 0x12, 2 }, SIGNAL(fastForwardStopRequested()), {});
        row("rewind start", 86, { 0x12, 1 }, SIGNAL(rewindStartRequested()), {});
        // The second value tells start from stop, 1 being start. With no second value the command
        // counts as stop, so a short message cannot leave the rewind running.
        row("rewind stop", 86, { 0x12 }, SIGNAL(rewindStopRequested()), {});
        row("previous", 87, { 0x12, 77 }, SIGNAL(previousRequested(int, uint)), { 0x12, 77u });
        row("next", 88, { 0x14, 99 }, SIGNAL(nextRequested(int, uint)), { 0x14, 99u });
        row("panic", 89, {}, SIGNAL(panicRequested()), {});
        row("previous cue list", 93, { 0x12 }, SIGNAL(prevCueListRequested(int)), { 0x12 });
        row("next cue list", 94, { 0x16 }, SIGNAL(nextCueListRequested(int)), { 0x16 });
        row("refresh", 81, { 0x12 }, SIGNAL(refreshRequested()), {});
        row("sync", 79, { 0x16, 82, 5, 1000 }, SIGNAL(syncReceived(int, int, int, qint64)),
            { 0x16, 82, 5, qint64(1000) });
        row("data available", 7, { 39 }, SIGNAL(configChangedOnDevice()), {});
        row("playhead", 67, { 2, 7 }, SIGNAL(currentTrackChanged()), {});
        row("pad edited on the unit", 40, { 5, "NEW", 2 },
            SIGNAL(buttonConfigurationReceived(int, QVariantMap)),
            { 5,
                QVariantMap {
                    { "buttonIndex", 5 }, { "logicalPosition", 5 }, { "name", "NEW" }, { "ledColor", 2 } } });
        row("setlist edited on the unit", 32, { 1, 0, 3, 2, "Live" },
            SIGNAL(setlistInfoReceived(QVariantMap)),
            { QVariantMap { { "setlistCount", 1 },
                { "setlists",
                    QVariantList { QVariantMap {
                        { "index", 0 }, { "trackCount", 3 }, { "type", 2 }, { "name", "Live" } } } } } });
    }
    void inboundCommandsYieldTheirSignals()
    {
        QFETCH(int, id);
        QFETCH(QVariantList, values);
        QFETCH(QByteArray, signal);
        QFETCH(QVariantList, arguments);
        Rig rig;
        // The spy is built from the signature text of the SIGNAL macro, which lets one test body
        // serve signals with different arguments.
        QSignalSpy spy(&rig.device, signal.constData());
        QList<SimKalderWire::Field> fields;
        // Text goes out as a string field and all else as a number, chosen by the type in the data
        // row; a number written in quotes there would be sent as text.
        for (const QVariant& v : values)
            fields << (v.typeId() == QMetaType::QString ? SimKalderWire::Field::str(v.toString().toUtf8())
                                                        : SimKalderWire::Field::num(v.toLongLong()));
        for (const QByteArray& frame : SimKalderWire::buildFrames(
                 0x10, 5, SimKalderWire::Notification, quint8(id), SimKalderWire::encodeFields(fields)))
            emit rig.unit.sendToHost(SimulatedKalder::PortA, frame);
        QVERIFY(rig.pumpUntil([&] { return !spy.isEmpty(); }));
        // Exactly one: the same message must not be announced twice, even if it took several
        // frames to carry.
        QCOMPARE(spy.size(), 1);
        const QList<QVariant> got = spy.first();
        QCOMPARE(got.size(), arguments.size());
        for (int i = 0; i < got.size(); ++i)
            QCOMPARE(got.at(i), arguments.at(i));
    }

    void mtcSyncCarriesItsReceiptTime()
    {
        Rig rig;
        QSignalSpy spy(&rig.device, &KalderDevice::mtcSyncReceived);
        // 1 << 40 does not fit in 32 bits, so any step that narrows the position to an int would
        // show. The shift is done on a qint64 for the same reason.
        const QList<SimKalderWire::Field> fields { SimKalderWire::Field::num(0x12),
            SimKalderWire::Field::num(qint64(1) << 40), SimKalderWire::Field::num(96000) };
        for (const QByteArray& frame : SimKalderWire::buildFrames(
                 0x10, 9, SimKalderWire::Notification, 78, SimKalderWire::encodeFields(fields)))
            emit rig.unit.sendToHost(SimulatedKalder::PortA, frame);
        QVERIFY(rig.pumpUntil([&] { return !spy.isEmpty(); }));
        QCOMPARE(spy.first().at(0).toInt(), 0x12);
        QCOMPARE(spy.first().at(1).toLongLong(), qint64(1) << 40);
        QCOMPARE(spy.first().at(2).toLongLong(), 96000);
        // The receipt time is added by the device and is not in the message, so all that can be
        // said of it is that it has been set.
        QVERIFY(spy.first().at(3).toLongLong() > 0);
    }

    void aDataChangeInThePingReplyStartsAFreshRead()
    {
        Rig rig;
        QSignalSpy changed(&rig.device, &KalderDevice::pingDataChanged);
        QSignalSpy snapshots(&rig.device, &KalderDevice::dataModelSnapshotReady);
        rig.unit.setDataChangeFlag(2);
        // No read is asked for here: the flag travels in the next PING reply and the device starts
        // the read by itself.
        QVERIFY(rig.pumpUntil([&] { return !snapshots.isEmpty(); }));
        // Looks for the value 2 among the emissions and does not count them, as the number of
        // PINGs during the wait is not fixed.
        QVERIFY(changed.contains(QVariantList { 2 }));
        // The flag has a single bit set, yet the whole unit is read again and not one part of it.
        QCOMPARE(rig.requests().size(), 229);
        compareWithUnit(snapshotOf(snapshots), rig.content.model());
    }

    void notificationsReachTheUnit()
    {
        Rig rig;
        // A track of -1 means none and is left out of the message, which is just "18,2"; 18 is the
        // master's source ID, 0x12.
        rig.device.sendPlayheadStatus(KalderDevice::PlayStatus::Playing, -1);
        rig.device.sendSync(82, 5);
        // One call becomes four messages: the mode, the reset, a new list with its track count and
        // one message for the track. With the playhead, the sync and the DFU command that makes
        // seven.
        rig.device.sendSetlist({ QVariantMap { { "name", "Intro" }, { "duration", 30 } } });
        rig.device.enterDfuMode();
        QVERIFY(rig.pumpUntil([&] { return rig.requests().size() == 7; }));
        QCOMPARE(rig.requests(),
            (QStringList { "PLAYHEAD_STATUS 18,2", "SYNC 18,82,5,0", "DAW_MODE 18,2", "RESET_CUE_SCENE 18",
                "DAW_TRACKLIST_NEW 18,2,1", "DAW_TRACKLIST_TRACK 18,2,0,Intro,,30,0",
                "DFU_MODE 68,70,85,45,75" }));
        // Besides the DFU_MODE command the device sends one raw SysEx that is not a protocol
        // frame. It is recorded apart from the requests, so the list above does not show it.
        QCOMPARE(rig.rawToUnit, QList<QByteArray> { KalderBootloader::kDfuEntrySysEx });
    }
};

// A separate program from the other device test, with its own main and its own registries to load.
QTEST_GUILESS_MAIN(tst_KalderDeviceContent)
#include "tst_KalderDeviceContent.moc"
