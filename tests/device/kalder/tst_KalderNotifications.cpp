/*
 * Checks the commands and value lists that the notification builders produce for sending to the
 * unit. values_data() calls the builders and stores their output beside the expected output, and
 * values() compares the two. The remaining tests check the message sequence of a setlist transfer
 * and the byte format of the DFU request.
 */
#include "device/kalder/KalderNotifications.h"

#include <QtTest>

using namespace KalderNotifications;
using PlayStatus = KalderDeviceEnums::PlayStatus;

class tst_KalderNotifications : public QObject
{
    Q_OBJECT
private slots:
    void values_data();
    void values();
    void setlistTransferSendsEveryEntry();
    void dfuRequestIsOneSysExMessage();
};

void tst_KalderNotifications::values_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QList<QVariant>>("values");
    QTest::addColumn<QString>("expectedCommand");
    QTest::addColumn<QList<QVariant>>("expected");
    // The builder has already run when its result arrives here; the lambda splits the Notification
    // into the two columns that values() compares.
    auto row = [](const char* name, const Notification& n, const char* command, const QList<QVariant>& expected) {
        QTest::newRow(name) << n.command << n.values << QString(command) << expected;
    };
    // Track -1 leaves the third value out, while track 0 in the next row is a real track and is
    // sent.
    row("playing, no track", playheadStatus(0x12, PlayStatus::Playing, -1), "PLAYHEAD_STATUS", { 0x12, 2 });
    row("stopped on track 0", playheadStatus(0x12, PlayStatus::Stopped, 0), "PLAYHEAD_STATUS", { 0x12, 0, 0 });
    row("spare's DAW mode", dawMode(0x14, 2), "DAW_MODE", { 0x14, 2 });
    row("sync", sync(0x12, 82, 5), "SYNC", { 0x12, 82, 5, qint64(0) });
    // This timestamp doesn't fit in 32 bits, so narrowing it on the way would change the value.
    row("MTC sync", mtcSync(0x12, 1234567890123LL, 48000), "MTC_SYNC", { 0x12, 1234567890123LL, qint64(48000) });
    row("auto-next", autoNext(0x14), "AUTONEXT", { 0x14 });
    row("reset", resetCueScene(0x12), "RESET_CUE_SCENE", { 0x12 });
}

void tst_KalderNotifications::values()
{
    QFETCH(QString, command);
    QFETCH(QList<QVariant>, values);
    QFETCH(QString, expectedCommand);
    QFETCH(QList<QVariant>, expected);
    QCOMPARE(command, expectedCommand);
    QCOMPARE(values, expected);
}

void tst_KalderNotifications::setlistTransferSendsEveryEntry()
{
    const QList<Notification> empty = setlistTransfer(0x12, {});
    QCOMPARE(empty.size(), 3);
    // Three messages open a transfer even without entries, the third announcing a count of 0. The
    // extra parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    QCOMPARE(empty.at(2), (Notification { "DAW_TRACKLIST_NEW", { 0x12, 2, qint64(0) } }));

    // One complete entry, one with just a key, and one that isn't a map.
    const QList<QVariant> markers { QVariantMap { { "name", "Intro" }, { "key", "C" }, { "duration", 30 }, { "bpm", 120 } },
        QVariantMap { { "key", "D" } }, QStringLiteral("not a map") };
    const QList<Notification> sent = setlistTransfer(0x14, markers);
    // Three opening messages plus one for each of the three entries.
    QCOMPARE(sent.size(), 6);
    QCOMPARE(sent.at(0), (Notification { "DAW_MODE", { 0x14, 2 } }));
    QCOMPARE(sent.at(1), (Notification { "RESET_CUE_SCENE", { 0x14 } }));
    QCOMPARE(sent.at(2), (Notification { "DAW_TRACKLIST_NEW", { 0x14, 2, qint64(3) } }));
    QCOMPARE(sent.at(3), (Notification { "DAW_TRACKLIST_TRACK", { 0x14, 2, 0, "Intro", "C", 30, 120 } }));
    QCOMPARE(sent.at(4), (Notification { "DAW_TRACKLIST_TRACK", { 0x14, 2, 1, "", "D", 0, 0 } }));
    // The entry that isn't a map still takes index 2, with empty texts and zeros. Skipping it
    // would send fewer tracks than the 3 announced.
    QCOMPARE(sent.at(5), (Notification { "DAW_TRACKLIST_TRACK", { 0x14, 2, 2, "", "", 0, 0 } }));
}

void tst_KalderNotifications::dfuRequestIsOneSysExMessage()
{
    QCOMPARE(kDfuEntrySysEx.size(), 8);
    // The cast matters where char is signed: 0xF0 would otherwise read as -16.
    QCOMPARE(quint8(kDfuEntrySysEx.front()), quint8(0xF0));
    QCOMPARE(quint8(kDfuEntrySysEx.back()), quint8(0xF7));
    // MIDI reserves bytes from 0x80 up for status, so the six bytes between start and end must
    // stay below that.
    for (int i = 1; i < 7; ++i)
        QVERIFY(quint8(kDfuEntrySysEx.at(i)) < 0x80);
    QCOMPARE(kDfuConfirmationValues.size(), 5);
    for (const QVariant& v : kDfuConfirmationValues)
        QVERIFY(v.toInt() >= 0 && v.toInt() < 128);
}

QTEST_GUILESS_MAIN(tst_KalderNotifications)
#include "tst_KalderNotifications.moc"
