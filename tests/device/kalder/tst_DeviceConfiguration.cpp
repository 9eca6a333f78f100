/*
 * Checks DeviceConfiguration, a flat set of device settings, along the three ways a value can come
 * in: setters, a 32-byte block and a JSON object. In all three an out-of-range value is refused
 * and its member keeps what it had, and a change is signalled only when the value really differs.
 * The forms differ in what else they do: JSON resets absent members to their defaults, while the
 * block has no place for two of the members. The helpers supply the nested lists for loopCreate
 * and a configuration filled with non-default values, against which kept and reset members can be
 * told apart.
 */
#include "device/kalder/DeviceConfiguration.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Builds the list of lists that loopCreate uses. Each row is wrapped in a QVariant first, because
// appending a QVariantList directly would add its elements one by one and flatten the rows.
QVariantList rows(std::initializer_list<QVariantList> lists)
{
    QVariantList out;
    for (const QVariantList& row : lists)
        out.append(QVariant(row));
    return out;
}

// Four equal rows, the shape loopCreate requires; uniformRows(4, 4, 4) is its default.
QVariantList uniformRows(int a, int b, int c)
{
    return rows({ { a, b, c }, { a, b, c }, { a, b, c }, { a, b, c } });
}

// A configuration with every member off its default.
void setAll(DeviceConfiguration& c)
{
    // The setters' results are not looked at, so each value here must stay within its range, or
    // the member would silently remain at its default.
    c.setTheme(1);
    c.setBrightness(42);
    c.setAltDisplay(KalderDataEnums::ALTDISPLAY_TIME);
    c.setKalmode(KalderDataEnums::trackMode_cubase_marker);
    c.setSetlist(9);
    c.setModeOffset(207);
    c.setMidiInActive(true);
    c.setHardwareVersion(3);
    // Four different bytes, so that a wrong byte order shows up in the binary form.
    c.setSerialNumber(0xA1B2C3D4u);
    c.setDateCode(1);
    c.setBankIndex(3);
    c.setBankLock(true);
    c.setBankLockNumber(2);
    // Twelve different values reveal swapped rows or columns, and 127 is the upper limit.
    c.setLoopCreate(rows({ { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 }, { 10, 64, 127 } }));
    c.setLoopOnBeat(true);
    c.setShowTrackNumber(true);
    c.setErrorOnDuplicate(true);
}
} // namespace

class tst_DeviceConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void setterRanges_data()
    {
        QTest::addColumn<QByteArray>("property");
        // A qint64 can carry both -1 and 2^32, which a 32-bit column could not.
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("theme 1") << QByteArray("theme") << qint64(1) << true;
        QTest::newRow("theme 2") << QByteArray("theme") << qint64(2) << false;
        // 257 cut to a byte is 1, a valid theme; the refusal shows that the full value is checked.
        QTest::newRow("theme 257 not wrapped") << QByteArray("theme") << qint64(257) << false;
        QTest::newRow("brightness 100") << QByteArray("brightness") << qint64(100) << true;
        QTest::newRow("brightness 101") << QByteArray("brightness") << qint64(101) << false;
        QTest::newRow("altDisplay 4") << QByteArray("altDisplay") << qint64(4) << true;
        QTest::newRow("altDisplay 5") << QByteArray("altDisplay") << qint64(5) << false;
        QTest::newRow("kalmode 14") << QByteArray("kalmode") << qint64(14) << true;
        QTest::newRow("kalmode 15") << QByteArray("kalmode") << qint64(15) << false;
        QTest::newRow("setlist 9") << QByteArray("setlist") << qint64(9) << true;
        QTest::newRow("setlist 10") << QByteArray("setlist") << qint64(10) << false;
        // 207 is the highest offset accepted; nine places counted from there end at 215.
        QTest::newRow("modeOffset 207") << QByteArray("modeOffset") << qint64(207) << true;
        QTest::newRow("modeOffset 208") << QByteArray("modeOffset") << qint64(208) << false;
        QTest::newRow("hardwareVersion 255") << QByteArray("hardwareVersion") << qint64(255) << true;
        QTest::newRow("hardwareVersion 256") << QByteArray("hardwareVersion") << qint64(256) << false;
        QTest::newRow("serial max") << QByteArray("serialNumber") << qint64(4294967295) << true;
        // 2^32 cut to 32 bits would be 0 and pass as a valid serial number.
        QTest::newRow("serial 2^32") << QByteArray("serialNumber") << qint64(4294967296) << false;
        QTest::newRow("dateCode -1") << QByteArray("dateCode") << qint64(-1) << false;
        QTest::newRow("bankIndex 3") << QByteArray("bankIndex") << qint64(3) << true;
        QTest::newRow("bankIndex 4") << QByteArray("bankIndex") << qint64(4) << false;
        QTest::newRow("bankLockNumber 4") << QByteArray("bankLockNumber") << qint64(4) << false;
    }

    void setterRanges()
    {
        QFETCH(QByteArray, property);
        QFETCH(qint64, value);
        QFETCH(bool, accepted);
        DeviceConfiguration c;
        const QVariant before = c.property(property);
        // The rows name their property as text, so its notify signal is found through the
        // meta-object rather than by a member pointer.
        const QMetaProperty meta = c.metaObject()->property(c.metaObject()->indexOfProperty(property));
        QSignalSpy spy(&c, meta.notifySignal());
        QVariant written(value);
        // Turns the number into the property's own type, so the comparison with the earlier value
        // below is between like types. That type must be wide enough for the refused values: a 257
        // wrapped to 1 here would be accepted.
        QVERIFY(written.convert(meta.metaType()));
        c.setProperty(property, written);
        // Accepted does not imply a signal: brightness 100 is in range but is already the default.
        QCOMPARE(spy.count(), accepted && written != before ? 1 : 0);
        // Compared as numbers so that enum and integer properties can share one check.
        QCOMPARE(c.property(property).toLongLong(), accepted ? value : before.toLongLong());
    }

    void defaultsAndSameValue()
    {
        DeviceConfiguration c;
        QSignalSpy spy(&c, &DeviceConfiguration::brightnessChanged);
        // Writing the value already held succeeds without a signal.
        QVERIFY(c.setBrightness(100));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(c.loopCreate(), uniformRows(4, 4, 4));
        QStringList errors;
        QVERIFY(c.validate(errors));
    }

    void loopCreate_data()
    {
        QTest::addColumn<QVariantList>("rows");
        QTest::addColumn<bool>("accepted");
        // Exactly four rows of three whole numbers, each from 1 to 127; this row holds both
        // limits.
        QTest::newRow("1 64 127") << uniformRows(1, 64, 127) << true;
        QTest::newRow("a value 0") << uniformRows(1, 0, 127) << false;
        QTest::newRow("a value 128") << uniformRows(1, 128, 127) << false;
        QTest::newRow("a row of two") << rows({ { 1, 2 }, { 1, 2, 3 }, { 1, 2, 3 }, { 1, 2, 3 } }) << false;
        // The extra row is wrapped in a QVariant so that it is added as a fifth row, not as three
        // loose numbers.
        QTest::newRow("five rows") << (uniformRows(1, 2, 3) << QVariant(QVariantList { 1, 2, 3 })) << false;
        // The setter does not fill up short input; fromJson() does, using 4 for what is absent.
        QTest::newRow("three rows") << rows({ { 1, 2, 3 }, { 1, 2, 3 }, { 1, 2, 3 } }) << false;
        QTest::newRow("text value") << rows({ { "x", 2, 3 }, { 1, 2, 3 }, { 1, 2, 3 }, { 1, 2, 3 } })
                                    << false;
    }

    void loopCreate()
    {
        QFETCH(QVariantList, rows);
        QFETCH(bool, accepted);
        DeviceConfiguration c;
        QSignalSpy spy(&c, &DeviceConfiguration::loopCreateChanged);
        QCOMPARE(c.setLoopCreate(rows), accepted);
        QCOMPARE(spy.count(), accepted ? 1 : 0);
        // The grid is taken or refused as a whole, so one bad value leaves all twelve as they
        // were.
        QCOMPARE(c.loopCreate(), accepted ? rows : uniformRows(4, 4, 4));
        QVERIFY(c.setLoopCreate(c.loopCreate()));
        QCOMPARE(spy.count(), accepted ? 1 : 0);
    }

    void binaryRoundTrip()
    {
        DeviceConfiguration c;
        setAll(c);
        // 32 bytes: eight single ones, two 32-bit numbers with the lowest byte first (A1B2C3D4
        // becomes d4 c3 b2 a1), three bank bytes, twelve loop lengths row by row, and loopOnBeat
        // last.
        const QByteArray bytes = QByteArray::fromHex("01"
                                                     "2a"
                                                     "04"
                                                     "0e"
                                                     "09"
                                                     "cf"
                                                     "01"
                                                     "03"
                                                     "d4c3b2a1"
                                                     "01000000"
                                                     "03"
                                                     "01"
                                                     "02"
                                                     "010203"
                                                     "040506"
                                                     "070809"
                                                     "0a407f"
                                                     "01");
        QCOMPARE(c.toBinary(), bytes);
        DeviceConfiguration read;
        // Two foreign bytes in front show that reading starts at the given offset and not at the
        // start of the array.
        QVERIFY(read.fromBinary(QByteArray(2, 'x') + bytes, 2));
        QCOMPARE(read.loopOnBeat(), true);
        // The two display options have no place in the block.
        read.setShowTrackNumber(true);
        read.setErrorOnDuplicate(true);
        QVERIFY(read == c);

        DeviceConfiguration defaults;
        // 64 is the default brightness of 100, and the twelve 04 bytes are the default loop
        // lengths.
        QCOMPARE(defaults.toBinary(),
            QByteArray::fromHex("0064000000000000"
                                "00000000"
                                "00000000"
                                "000000"
                                "040404040404040404040404"
                                "00"));
    }

    void fromBinaryRefusals()
    {
        DeviceConfiguration c;
        QSignalSpy theme(&c, &DeviceConfiguration::themeChanged);
        // One byte less than the block needs.
        QVERIFY(!c.fromBinary(QByteArray(31, '\1'), 0));
        // The array is long enough, but from offset 1 only 31 bytes are left, so the length has to
        // be measured from the offset.
        QVERIFY(!c.fromBinary(QByteArray(32, '\1'), 1));
        // A first byte of 1 would be a valid new theme; no signal means that the length is checked
        // before anything is applied.
        QCOMPARE(theme.count(), 0);
        // Out-of-range bytes keep their members; a zero loop length keeps all of loopCreate.
        QByteArray block = QByteArray::fromHex("02"
                                               "65"
                                               "05"
                                               "0f"
                                               "0a"
                                               "d0"
                                               "02"
                                               "ff"
                                               "01000000"
                                               "02000000"
                                               "04"
                                               "00"
                                               "04"
                                               "010203"
                                               "040506"
                                               "070800"
                                               "0a0b0c"
                                               "00");
        // Bad values do not fail the read: true only says that the block was long enough. The
        // members are at their defaults before the call, so a default below means "kept".
        QVERIFY(c.fromBinary(block, 0));
        QCOMPARE(c.theme(), uchar(0));
        QCOMPARE(c.brightness(), uchar(100));
        QCOMPARE(c.altDisplay(), KalderDataEnums::ALTDISPLAY_ADVANCED);
        QCOMPARE(c.kalmode(), KalderDataEnums::trackMode_ableton_allTracks);
        QCOMPARE(c.setlist(), uchar(0));
        QCOMPARE(c.modeOffset(), uchar(0));
        // The byte was 02; any non-zero byte counts as true for this flag, so it is not a range
        // error.
        QCOMPARE(c.midiInActive(), true);
        QCOMPARE(c.hardwareVersion(), uchar(255));
        QCOMPARE(c.serialNumber(), 1u);
        QCOMPARE(c.dateCode(), 2u);
        QCOMPARE(c.bankIndex(), uchar(0));
        QCOMPARE(c.bankLockNumber(), uchar(0));
        // Rows one, two and four were valid, but the 00 in the third refuses the grid as a whole.
        QCOMPARE(c.loopCreate(), uniformRows(4, 4, 4));
    }

    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("expected");
        // Keys absent from the object go back to their defaults.
        QTest::newRow("theme only") << QByteArray(R"({"theme":1})") << QByteArray("theme") << QVariant(1);
        QTest::newRow("others reset")
            << QByteArray(R"({"theme":1})") << QByteArray("bankLock") << QVariant(false);
        // Starts at 42 from setAll(), so 100 here is the default put back, not a value left alone.
        QTest::newRow("brightness default")
            << QByteArray(R"({"theme":1})") << QByteArray("brightness") << QVariant(100);
        // Wider values are refused whole: 257 would be 1, 356 would be 100, 2^32 would be 0.
        QTest::newRow("theme 257 refused")
            << QByteArray(R"({"theme":257})") << QByteArray("theme") << QVariant(1);
        // Refused means kept: 42 stays, where a missing key would have given 100.
        QTest::newRow("brightness 356 refused")
            << QByteArray(R"({"brightness":356})") << QByteArray("brightness") << QVariant(42);
        QTest::newRow("serial 2^32 refused") << QByteArray(R"({"serialNumber":4294967296})")
                                             << QByteArray("serialNumber") << QVariant(qint64(0xA1B2C3D4u));
        QTest::newRow("serial max") << QByteArray(R"({"serialNumber":4294967295})")
                                    << QByteArray("serialNumber") << QVariant(qint64(4294967295));
        // Cut to a byte this would be 0; the 3 from setAll() stays.
        QTest::newRow("hardware 256 refused")
            << QByteArray(R"({"hardwareVersion":256})") << QByteArray("hardwareVersion") << QVariant(3);
        // JSON booleans where numbers belong read as 1 and 0.
        QTest::newRow("midiInActive true")
            << QByteArray(R"({"midiInActive":true})") << QByteArray("midiInActive") << QVariant(true);
        // As in the binary form, a number other than 0 turns the flag on.
        QTest::newRow("midiInActive 2")
            << QByteArray(R"({"midiInActive":2})") << QByteArray("midiInActive") << QVariant(true);
        QTest::newRow("bankLock false")
            << QByteArray(R"({"bankLock":false})") << QByteArray("bankLock") << QVariant(false);
        QTest::newRow("theme true") << QByteArray(R"({"theme":true})") << QByteArray("theme") << QVariant(1);
        // Text is not converted, even when it spells a number: it counts as absent and gives the
        // default, not the earlier 42.
        QTest::newRow("text is default")
            << QByteArray(R"({"brightness":"50"})") << QByteArray("brightness") << QVariant(100);
        // Columns and rows that are missing are filled with 4.
        QTest::newRow("loop [[8]]") << QByteArray(R"({"loopCreate":[[8]]})") << QByteArray("loopCreate")
                                    << QVariant(rows({ { 8, 4, 4 }, { 4, 4, 4 }, { 4, 4, 4 }, { 4, 4, 4 } }));
        QTest::newRow("loop absent") << QByteArray("{}") << QByteArray("loopCreate")
                                     << QVariant(uniformRows(4, 4, 4));
        // A loopCreate of the wrong type is treated like an absent one and resets the grid.
        QTest::newRow("loop not an array") << QByteArray(R"({"loopCreate":5})") << QByteArray("loopCreate")
                                           << QVariant(uniformRows(4, 4, 4));
        // A number out of range is different from a missing one: it refuses the whole grid, and
        // the rows from setAll() stay.
        QTest::newRow("loop 128 keeps rows")
            << QByteArray(R"({"loopCreate":[[128,1,1]]})") << QByteArray("loopCreate")
            << QVariant(rows({ { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 }, { 10, 64, 127 } }));
        // 260 is 256 + 4 and would look like a valid 4 if it were cut to a byte.
        QTest::newRow("loop 260 keeps rows")
            << QByteArray(R"({"loopCreate":[[260,1,1]]})") << QByteArray("loopCreate")
            << QVariant(rows({ { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 }, { 10, 64, 127 } }));
        // Text gives 4 and true gives 1; the 7 is no row, so the second row becomes 4, 4, 4; the
        // fourth 9 is one too many and is dropped; the last row is absent.
        QTest::newRow("loop mixed") << QByteArray(R"({"loopCreate":[[1,"x",true],7,[9,9,9,9]]})")
                                    << QByteArray("loopCreate")
                                    << QVariant(rows({ { 1, 4, 1 }, { 4, 4, 4 }, { 9, 9, 9 }, { 4, 4, 4 } }));
    }

    void fromJson()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, expected);
        DeviceConfiguration c;
        // Without this a kept member and a reset one would both show the default.
        setAll(c);
        QVERIFY(c.fromJson(QJsonDocument::fromJson(document).object()));
        // QVariant compares numbers by value, so an int in the table matches a property of another
        // integer type.
        QCOMPARE(c.property(property), expected);
    }

    void jsonRoundTripIsSilent()
    {
        DeviceConfiguration c;
        setAll(c);
        const QJsonObject object = c.toJson();
        // One key for each member that setAll() sets, including the two that the binary form
        // leaves out.
        QCOMPARE(object.size(), 17);
        // 0xA1B2C3D4 is above the largest signed 32-bit value, so it is read as a 64-bit integer.
        QCOMPARE(object.value("serialNumber").toInteger(), qint64(0xA1B2C3D4u));
        // Flags are written as the numbers 1 and 0; a JSON true would not compare equal to this.
        QCOMPARE(object.value("bankLock"), QJsonValue(1));
        QCOMPARE(object.value("loopCreate").toArray().at(3).toArray(), (QJsonArray { 10, 64, 127 }));

        DeviceConfiguration same;
        setAll(same);
        QSignalSpy brightness(&same, &DeviceConfiguration::brightnessChanged);
        QSignalSpy loop(&same, &DeviceConfiguration::loopCreateChanged);
        // Members must go straight to their final value. A reset to the default first would signal
        // brightness twice, from 42 to 100 and back.
        QVERIFY(same.fromJson(object));
        QCOMPARE(brightness.count(), 0);
        QCOMPARE(loop.count(), 0);

        DeviceConfiguration read;
        read.fromJson(object);
        // Equality covers showTrackNumber and errorOnDuplicate as well, so this also shows that
        // JSON carries them.
        QVERIFY(read == c);
        DeviceConfiguration defaults, readDefaults;
        readDefaults.fromJson(defaults.toJson());
        QVERIFY(readDefaults == defaults);
    }

    void cloneAndEquality()
    {
        QObject owner;
        DeviceConfiguration c;
        setAll(c);
        DeviceConfiguration* copy = c.clone(&owner);
        QCOMPARE(copy->parent(), &owner);
        QVERIFY(*copy == c);
        copy->setErrorOnDuplicate(false);
        QVERIFY(*copy != c);
        // Put back so that the next difference comes from loopCreate alone.
        copy->setErrorOnDuplicate(true);
        copy->setLoopCreate(uniformRows(4, 4, 4));
        QVERIFY(*copy != c);
    }
};

QTEST_GUILESS_MAIN(tst_DeviceConfiguration)
#include "tst_DeviceConfiguration.moc"
