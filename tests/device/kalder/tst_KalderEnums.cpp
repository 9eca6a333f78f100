/*
 * Checks the numbers and names of the Kalder enums through Qt's meta-object data.
 * namesOfValues_data() builds rows of an enum, a number and the expected name; Qt Test runs
 * namesOfValues() once per row, which looks up the name by number and then the number by name. Two
 * further tests pin which button mode event numbers have names and how many bytes three of the
 * enums take.
 */
#include "device/kalder/KalderDataEnums.h"
#include "device/kalder/KalderDeviceEnums.h"
#include "device/kalder/KalderEnums.h"

#include <QMetaEnum>
#include <QtTest>

// The numbers are what the unit and stored documents carry; the names are what log lines print.
class tst_KalderEnums : public QObject
{
    Q_OBJECT
private slots:
    void namesOfValues_data()
    {
        QTest::addColumn<QMetaEnum>("metaEnum");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("name");
        // The argument matters for its type alone: one enumerator stands for its whole enum, so
        // e(KalderDataEnums::CC) yields the QMetaEnum that the row then asks about 13. This
        // compiles only for enums registered with Qt's meta-object system.
        const auto e = [](auto value) { return QMetaEnum::fromType<decltype(value)>(); };
        QTest::newRow("state authenticated") << e(KalderEnums::DISCONNECTED) << 5 << "AUTHENTICATED";
        QTest::newRow("command unknown") << e(KalderEnums::FROM_KALDER_PLAY) << 15 << "FROM_KALDER_UNKNOWN";
        QTest::newRow("outgoing sysex ping") << e(KalderEnums::TO_KALDER_PING) << 8 << "TO_KALDER_SYSEX_PING";
        QTest::newRow("bridge daw osc") << e(KalderEnums::DAW_NONE) << 4 << "DAW_OSC";
        QTest::newRow("spare id") << e(KalderDataEnums::KALDER_MASTER_ID) << 0x14 << "KALDER_SPARE_ID";
        QTest::newRow("grey") << e(KalderDataEnums::COLOR_BLUE) << 9 << "COLOR_GREY";
        QTest::newRow("cubase setlist") << e(KalderDataEnums::SLT_ABLETON) << 7 << "SLT_CUBASE";
        QTest::newRow("cubase marker mode")
            << e(KalderDataEnums::trackMode_qlab) << 14 << "trackMode_cubase_marker";
        QTest::newRow("channel pressure") << e(KalderDataEnums::CC) << 13 << "CHANNEL_PRESSURE";
        // An empty expected name means that the number must have no enumerator.
        QTest::newRow("no poly aftertouch") << e(KalderDataEnums::CC) << 10 << QString();
        QTest::newRow("no pitch bend") << e(KalderDataEnums::CC) << 14 << QString();
        QTest::newRow("event gap 5") << e(KalderDataEnums::btmoEv_BANK_LOCK) << 5 << QString();
        QTest::newRow("event 35 unnamed") << e(KalderDataEnums::btmoEv_BANK_LOCK) << 35 << QString();
        QTest::newRow("loop create") << e(KalderDataEnums::btmoEv_BANK_LOCK) << 75 << "btmoEv_LOOP_CREATE";
        QTest::newRow("end marker") << e(KalderDataEnums::btmoEv_BANK_LOCK) << 76
                                    << "btmoEv_KALDER_END_OF_FEATURES";
        QTest::newRow("alt display time") << e(KalderDataEnums::ALTDISPLAY_SIMPLE) << 4 << "ALTDISPLAY_TIME";
        QTest::newRow("daw qlab") << e(KalderDeviceEnums::DAWType::None) << 3 << "Qlab";
        QTest::newRow("daw reaper") << e(KalderDeviceEnums::DAWType::None) << 5 << "Reaper";
        QTest::newRow("recording") << e(KalderDeviceEnums::PlayStatus::Stopped) << 3 << "Recording";
    }

    void namesOfValues()
    {
        QFETCH(QMetaEnum, metaEnum);
        QFETCH(int, value);
        QFETCH(QString, name);
        QVERIFY(metaEnum.isValid());
        // valueToKey() returns a null pointer for an unnamed number; fromLatin1() turns that into
        // a null QString, which compares equal to the empty name in the row.
        QCOMPARE(QString::fromLatin1(metaEnum.valueToKey(value)), name);
        if (!name.isEmpty()) {
            bool ok = false;
            QCOMPARE(metaEnum.keyToValue(name.toLatin1(), &ok), value);
            QVERIFY(ok);
        }
    }

    void buttonModeEventsSkipTheUnitsGaps()
    {
        const QMetaEnum events = QMetaEnum::fromType<KalderDataEnums::ButtonModeEvent>();
        // The values 0 to 76 are 77 numbers, and 77 less the 14 gaps is 63. Together with the loop
        // this also rules out two names for one number and names outside that range, so a new
        // event has to change the count, the bound or the gap list.
        QCOMPARE(events.keyCount(), 63);
        const QList<int> gaps { 5, 9, 14, 18, 21, 26, 30, 33, 35, 38, 42, 46, 48, 51 };
        for (int value = 0; value <= 76; ++value)
            QCOMPARE(events.valueToKey(value) == nullptr, gaps.contains(value));
    }

    void wireEnumsAreOneByte()
    {
        // A changed underlying type stops the build here, before a test can run.
        static_assert(sizeof(KalderDeviceEnums::DAWType) == 1);
        static_assert(sizeof(KalderDeviceEnums::PlayStatus) == 1);
        static_assert(sizeof(KalderDataEnums::ButtonModeEvent) == 4);
        QVERIFY(QMetaType::fromType<KalderDeviceEnums::DAWType>().isValid());
    }
};

QTEST_GUILESS_MAIN(tst_KalderEnums)
#include "tst_KalderEnums.moc"
