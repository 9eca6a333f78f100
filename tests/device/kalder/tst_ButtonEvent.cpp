/*
 * Checks ButtonEvent, which holds one event number for each of five gestures, through its setters,
 * its five-byte form and its JSON form. The helpers events() and setEvents() turn the object into
 * a plain list and back, in gesture order: short press, double press, long press, long release,
 * alternative function. The same range of 0 to 75 applies whichever way a value comes in, and a
 * refused value leaves the gesture as it was. The tests therefore start from known values, so that
 * a kept value can be told from a reset one.
 */
#include "device/kalder/ButtonEvent.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {
using Events = QList<int>;

// Walks the gestures by number, so entry g of the result belongs to Gesture(g); a failed
// comparison then shows all five values at once.
Events events(const ButtonEvent& e)
{
    Events out;
    for (int g = 0; g < ButtonEvent::GESTURE_COUNT; ++g)
        out << int(e.event(ButtonEvent::Gesture(g)));
    return out;
}

// The list must hold GESTURE_COUNT values, as it is indexed without a check. The setters' results
// are dropped, so a value out of range would quietly leave the old one in place.
void setEvents(ButtonEvent& e, const Events& values)
{
    for (int g = 0; g < ButtonEvent::GESTURE_COUNT; ++g)
        e.setEvent(ButtonEvent::Gesture(g), KalderDataEnums::ButtonModeEvent(values[g]));
}
} // namespace

class tst_ButtonEvent : public QObject
{
    Q_OBJECT
private slots:
    void setterRange_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0") << 0 << true;
        // Being within 0 to 75 is enough; numbers in a gap are taken too.
        QTest::newRow("gap 5") << 5 << true;
        QTest::newRow("loop create 75") << 75 << true;
        QTest::newRow("end marker 76") << 76 << false;
        QTest::newRow("-1") << -1 << false;
        // Cut to one byte, 256 would be 0 and pass, so the range has to be tested on the full
        // value.
        QTest::newRow("256") << 256 << false;
    }

    void setterRange()
    {
        QFETCH(int, value);
        QFETCH(bool, accepted);
        ButtonEvent e;
        e.setLongRelease(KalderDataEnums::btmoEv_BANK_NEXT);
        // The spy starts after the first set, so the move to the starting value 1 is not counted.
        QSignalSpy spy(&e, &ButtonEvent::longReleaseChanged);
        QCOMPARE(e.setLongRelease(KalderDataEnums::ButtonModeEvent(value)), accepted);
        QCOMPARE(int(e.longRelease()), accepted ? value : 1);
        QCOMPARE(spy.count(), accepted && value != 1 ? 1 : 0);
        // Setting the current value again reports success but sends no signal; callers cannot take
        // true to mean that something changed.
        QVERIFY(e.setLongRelease(e.longRelease()));
        QCOMPARE(spy.count(), accepted && value != 1 ? 1 : 0);
    }

    void binaryRoundTrip()
    {
        ButtonEvent e;
        setEvents(e, { 8, 12, 10, 11, 75 });
        // One byte per gesture in gesture order: 75 is the closing 4b.
        const QByteArray bytes = QByteArray::fromHex("080c0a0b4b");
        QCOMPARE(e.toBinary(), bytes);
        ButtonEvent read;
        QVERIFY(read.fromBinary(bytes, 0));
        QCOMPARE(events(read), (Events { 8, 12, 10, 11, 75 }));
        QVERIFY(read == e);
    }

    void fromBinaryAppliesWhatFits()
    {
        ButtonEvent e;
        // Four bytes cannot hold five gestures, so the read fails as a whole and the four valid
        // values are not applied.
        QVERIFY(!e.fromBinary(QByteArray::fromHex("01020304"), 0));
        QCOMPARE(events(e), (Events { 0, 0, 0, 0, 0 }));
        QSignalSpy doublePress(&e, &ButtonEvent::doublePressChanged);
        // With enough bytes each one is judged alone: 80 (128) and ff (255) lie above 75 and keep
        // their 0, the other three are applied, and the call still returns true.
        QVERIFY(e.fromBinary(QByteArray::fromHex("01800304ff"), 0));
        QCOMPARE(events(e), (Events { 1, 0, 3, 4, 0 }));
        QCOMPARE(doublePress.count(), 0);
    }

    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<Events>("expected");
        QTest::newRow("all keys") << QByteArray(
            R"({"short_press":4,"double_press":0,"long_press":3,"long_release":0,"alternative_function":5})")
                                  << Events { 4, 0, 3, 0, 5 };
        // An absent key resets its gesture to 0, whereas a refused value keeps the earlier 2.
        QTest::newRow("missing keys are 0") << QByteArray(R"({"long_press":7})") << Events { 0, 0, 7, 0, 0 };
        QTest::newRow("negative refused") << QByteArray(
            R"({"short_press":-1,"double_press":2,"long_press":2,"long_release":2,"alternative_function":2})")
                                          << Events { 2, 2, 2, 2, 2 };
        // 331 is 256 + 75 and would become a valid 75 if it were cut to a byte before the check.
        QTest::newRow("76 and 331 refused") << QByteArray(
            R"({"short_press":76,"double_press":331,"long_press":2,"long_release":2,"alternative_function":2})")
                                            << Events { 2, 2, 2, 2, 2 };
        QTest::newRow("true reads as 1") << QByteArray(
            R"({"short_press":true,"double_press":2,"long_press":2,"long_release":2,"alternative_function":2})")
                                         << Events { 1, 2, 2, 2, 2 };
        // An unknown key does not fail the read; with none of the expected keys present, all five
        // gestures go to 0.
        QTest::newRow("camel case keys ignored")
            << QByteArray(R"({"shortPress":9})") << Events { 0, 0, 0, 0, 0 };
    }

    void fromJson()
    {
        QFETCH(QByteArray, document);
        QFETCH(Events, expected);
        ButtonEvent e;
        // Starting from 2, which is neither the reset value nor a number refused below, makes
        // "kept" and "reset" look different.
        setEvents(e, { 2, 2, 2, 2, 2 });
        QVERIFY(e.fromJson(QJsonDocument::fromJson(document).object()));
        QCOMPARE(events(e), expected);
    }

    void jsonKeysAndClone()
    {
        QObject owner;
        ButtonEvent e;
        setEvents(e, { 1, 0, 3, 0, 5 });
        // Gestures at 0 are written out as well, so the object has all five keys.
        QCOMPARE(e.toJson(),
            QJsonDocument::fromJson(R"({"short_press":1,"double_press":0,"long_press":3,)"
                                    R"("long_release":0,"alternative_function":5})")
                .object());
        ButtonEvent* copy = e.clone(&owner);
        QCOMPARE(copy->parent(), &owner);
        QVERIFY(*copy == e);
        copy->setAlternativeFunction(KalderDataEnums::btmoEv_LOOP_IN);
        QVERIFY(*copy != e);
        QStringList errors;
        QVERIFY(copy->validate(errors));
        QVERIFY(errors.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_ButtonEvent)
#include "tst_ButtonEvent.moc"
