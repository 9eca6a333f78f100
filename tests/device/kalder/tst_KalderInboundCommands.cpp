/*
 * Checks how an incoming command id, its value list and the receiver's own id become an Event.
 * interpret_data() lists the cases and interpret() runs once per row, comparing the kind first and
 * then the fields that matter for that kind. There are two ways to get no action: an Event of kind
 * IGNORED, and an empty optional for ids left to the generic path, which the last test covers
 * along with a few commands that carry wide or missing values.
 */
#include "device/kalder/KalderInboundCommands.h"

#include <QtTest>

using namespace KalderInboundCommands;

// Lets Kind be a column type, since Qt Test stores row data by meta type. The macro specialises a
// Qt template, so it has to stand at global scope with the qualified name.
Q_DECLARE_METATYPE(KalderInboundCommands::Kind)

class tst_KalderInboundCommands : public QObject
{
    Q_OBJECT
private slots:
    void interpret_data();
    void interpret();
    void unhandledIdsTakeTheGenericPath();
};

void tst_KalderInboundCommands::interpret_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QList<QVariant>>("values");
    // The id of the receiving side. It fills in the target when a transport command comes without
    // values, and decides whether a refresh is meant for this receiver.
    QTest::addColumn<int>("own");
    QTest::addColumn<Kind>("kind");
    // A 0 here tells interpret() to leave the target unchecked, as in the fast-forward and panic
    // rows.
    QTest::addColumn<int>("target");
    QTest::addColumn<uint>("track");
    QTest::addColumn<int>("argument");
    const int m = kMasterId, s = kSpareId, both = kBothHostsId;
    QTest::newRow("play, no values") << 82 << QList<QVariant> {} << m << Kind::PLAY << m << kNoTrack << 0;
    QTest::newRow("play for the spare")
        << 82 << QList<QVariant> { s } << m << Kind::PLAY << s << kNoTrack << 0;
    QTest::newRow("play track 3") << 82 << QList<QVariant> { m, 3 } << m << Kind::PLAY << m << 3u << 0;
    // An unknown target is passed on as it came and not rejected: 0x55 stays 0x55.
    QTest::newRow("play for a target the unit may add later")
        << 82 << QList<QVariant> { 0x55, 3 } << m << Kind::PLAY << 0x55 << 3u << 0;
    QTest::newRow("next cue list for another target")
        << 94 << QList<QVariant> { 0x20 } << m << Kind::NEXT_CUE_LIST << 0x20 << kNoTrack << 0;
    // Cut to 32 bits, this target would become exactly kMasterId and the command would start
    // playback. It has to be ignored instead.
    QTest::newRow("play, target wider than 32 bits")
        << 82 << QList<QVariant> { (qint64(1) << 32) | m, 3 } << m << Kind::IGNORED << 0 << kNoTrack << 0;
    // Cut to 32 bits, 1 << 33 would turn into track 0, a different request from the one sent.
    QTest::newRow("play, track wider than 32 bits")
        << 82 << QList<QVariant> { m, qint64(1) << 33 } << m << Kind::IGNORED << 0 << kNoTrack << 0;
    QTest::newRow("stop") << 83 << QList<QVariant> { both } << m << Kind::STOP << both << kNoTrack << 0;
    QTest::newRow("pause") << 84 << QList<QVariant> {} << m << Kind::PAUSE << m << kNoTrack << 0;
    QTest::newRow("fwd start") << 85 << QList<QVariant> { m, 1 } << m << Kind::FAST_FORWARD_START << 0
                               << kNoTrack << 0;
    QTest::newRow("fwd stop") << 85 << QList<QVariant> { m, 2 } << m << Kind::FAST_FORWARD_STOP << 0
                              << kNoTrack << 0;
    // The second value selects the action: 1 starts and 2 stops. A missing action counts as a
    // stop, so an incomplete message can't leave fast-forward running.
    QTest::newRow("fwd, no action") << 85 << QList<QVariant> { m } << m << Kind::FAST_FORWARD_STOP << 0
                                    << kNoTrack << 0;
    QTest::newRow("fwd, empty") << 85 << QList<QVariant> {} << m << Kind::FAST_FORWARD_STOP << 0 << kNoTrack
                                << 0;
    QTest::newRow("rwd start") << 86 << QList<QVariant> { m, 1 } << m << Kind::REWIND_START << 0 << kNoTrack
                               << 0;
    QTest::newRow("rwd stop") << 86 << QList<QVariant> { m, 2 } << m << Kind::REWIND_STOP << 0 << kNoTrack
                              << 0;
    QTest::newRow("panic") << 89 << QList<QVariant> {} << m << Kind::PANIC << 0 << kNoTrack << 0;
    QTest::newRow("prev cue list") << 93 << QList<QVariant> {} << m << Kind::PREV_CUE_LIST << m << kNoTrack
                                   << 0;
    QTest::newRow("next cue list") << 94 << QList<QVariant> { s } << m << Kind::NEXT_CUE_LIST << s << kNoTrack
                                   << 0;
    // A refresh is taken when it names the receiver's own id or both hosts, or when it has no
    // values; one for the other host gives IGNORED.
    QTest::newRow("refresh for the spare, on a master")
        << 81 << QList<QVariant> { s } << m << Kind::IGNORED << 0 << kNoTrack << 0;
    QTest::newRow("refresh for the master, on a spare")
        << 81 << QList<QVariant> { m } << s << Kind::IGNORED << 0 << kNoTrack << 0;
    QTest::newRow("refresh for the spare, on a spare")
        << 81 << QList<QVariant> { s } << s << Kind::REFRESH << 0 << kNoTrack << 0;
    QTest::newRow("refresh for both")
        << 81 << QList<QVariant> { both } << s << Kind::REFRESH << 0 << kNoTrack << 0;
    QTest::newRow("refresh, empty") << 81 << QList<QVariant> {} << s << Kind::REFRESH << 0 << kNoTrack << 0;
    // The values are target, command to sync and argument. Without the third, the argument is
    // expected to be -1, which keeps it distinct from a sent 0.
    QTest::newRow("sync") << 79 << QList<QVariant> { both, 82, 5 } << m << Kind::SYNC << both << kNoTrack
                          << 5;
    QTest::newRow("sync, no argument")
        << 79 << QList<QVariant> { both, 82 } << m << Kind::SYNC << both << kNoTrack << -1;
    QTest::newRow("ping") << 3 << QList<QVariant> { both } << m << Kind::PING << 0 << kNoTrack << 0;
    QTest::newRow("button") << 40 << QList<QVariant> {} << m << Kind::BUTTON << 0 << kNoTrack << 0;
    QTest::newRow("data available") << 7 << QList<QVariant> { 1 } << m << Kind::DATA_AVAILABLE << 0
                                    << kNoTrack << 0;
}

void tst_KalderInboundCommands::interpret()
{
    QFETCH(int, id);
    QFETCH(QList<QVariant>, values);
    QFETCH(int, own);
    QFETCH(Kind, kind);
    QFETCH(int, target);
    QFETCH(uint, track);
    QFETCH(int, argument);
    // Must be set up before the call that logs. Qt Test also fails the row if the warning never
    // comes, so this proves that the out-of-range PLAY rows are reported and not dropped silently.
    // An ignored refresh sets up no such expectation.
    if (kind == Kind::IGNORED && id == 82)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("out-of-range"));
    // The namespace is spelled out because the test slot of the same name would hide the function
    // here.
    const std::optional<Event> event = KalderInboundCommands::interpret(quint8(id), values, own);
    // An ignored command still yields an Event; an empty optional would send it down the generic
    // path.
    QVERIFY(event);
    QCOMPARE(event->kind, kind);
    if (kind == Kind::IGNORED)
        return;
    if (target)
        QCOMPARE(event->targetId, target);
    if (kind == Kind::PLAY)
        QCOMPARE(event->trackNumber, track);
    if (kind == Kind::SYNC) {
        QCOMPARE(event->commandToSync, 82);
        QCOMPARE(event->argument, argument);
        QCOMPARE(event->timestamp, 0);
    }
}

void tst_KalderInboundCommands::unhandledIdsTakeTheGenericPath()
{
    // An empty optional is the expected answer even though the values would be well formed for
    // other commands.
    for (int id : { 90, 91, 92, 1, 66, 255 })
        QVERIFY2(!KalderInboundCommands::interpret(quint8(id), { 0x12, 1 }, kMasterId),
            qPrintable(QString::number(id)));
    // 0xDEADBEEF is above the largest signed 32-bit number, so it travels as qint64 and must come
    // out as the same unsigned 32-bit checksum.
    const auto next = KalderInboundCommands::interpret(88, { 0x12, qint64(0xDEADBEEF) }, kMasterId);
    QCOMPARE(next->kind, Kind::NEXT);
    QCOMPARE(next->crc, 0xDEADBEEFu);
    // The timestamp needs more than 32 bits: 1 << 40 would be cut to 0 in an int.
    const auto mtc = KalderInboundCommands::interpret(78, { 0x12, qint64(1) << 40, 96000 }, kMasterId);
    QCOMPARE(mtc->timestamp, qint64(1) << 40);
    QCOMPARE(mtc->samples, 96000);
    const auto playhead = KalderInboundCommands::interpret(67, { 2 }, kMasterId);
    // With the second value absent, the track index is -1 and not 0, which could be mistaken for
    // the first track.
    QCOMPARE(playhead->trackIndex, -1);
}

QTEST_GUILESS_MAIN(tst_KalderInboundCommands)
#include "tst_KalderInboundCommands.moc"
