/*
 * Tests a single pad, KalderButton, through its public calls: index arithmetic, setters and their
 * signals, the 37-byte binary block, JSON and cloning. The index is the place of a pad in a grid
 * of 216 and the other fields are its content, so several tests put a pad in place first and then
 * look at what happens to the content. Slots ending in _data fill the table for the slot of the
 * same name, which then runs once per row. Signal counts are checked beside the values, because a
 * refused or repeated value must stay silent.
 */
#include "device/kalder/KalderButton.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

class tst_KalderButton : public QObject
{
    Q_OBJECT
private slots:
    void construction()
    {
        KalderButton b;
        QCOMPARE(b.index(), 0);
        QCOMPARE(b.name(), QString());
        QCOMPARE(b.ledColor(), KalderDataEnums::COLOR_WHITE);
        QCOMPARE(b.midiNotes().size(), 4);
        // The event and the notes are QObject children of the pad, so they are destroyed with it.
        QCOMPARE(b.btnEvent()->parent(), &b);
        QCOMPARE(b.midiTrigger()->channel(), uchar(15));
        for (const MidiMessage* note : b.midiNotes())
            QCOMPARE(note->parent(), &b);
    }

    // The index is mode * 36 + bank * 9 + button. 98 is 2 * 36 + 2 * 9 + 8, and 215, the last
    // place, is 5 * 36 + 3 * 9 + 8. Modes, banks and buttons count from 0, while the bank names
    // count from 1.
    void indexParts_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("bank");
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("modeName");
        QTest::addColumn<QString>("bankName");
        QTest::addColumn<QString>("buttonName");
        QTest::newRow("0") << 0 << 0 << 0 << 0 << "ABLETON"
                           << "Bank 1"
                           << "MENU";
        QTest::newRow("52") << 52 << 1 << 1 << 7 << "PROTOOLS"
                            << "Bank 2"
                            << "ENCCW";
        QTest::newRow("98") << 98 << 2 << 2 << 8 << "LOGIC"
                            << "Bank 3"
                            << "ENCCCW";
        QTest::newRow("215") << 215 << 5 << 3 << 8 << "QLAB"
                             << "Bank 4"
                             << "ENCCCW";
    }

    void indexParts()
    {
        QFETCH(int, index);
        KalderButton b;
        QVERIFY(b.setIndex(index));
        QTEST(b.mode(), "mode");
        QTEST(b.bank(), "bank");
        QTEST(b.button(), "button");
        QTEST(b.modeName(), "modeName");
        QTEST(b.bankName(), "bankName");
        QTEST(b.buttonName(), "buttonName");
        // In JSON, logicalPosition holds just the button part: for index 52 it is 7.
        QTEST(b.toJson().value("logicalPosition").toInt(), "button");
        // Putting the three parts back together must give the index that was set, so the split and
        // calculateIndex have to change together.
        QCOMPARE(KalderButton::calculateIndex(b.mode(), b.bank(), b.button()), index);
    }

    // Every field but where the pad sits, as its JSON would carry it.
    void assignFieldsTakesEveryFieldButThePlace()
    {
        KalderButton from;
        from.setIndex(4);
        from.setName("PLAY");
        from.setLedColor(KalderDataEnums::COLOR_GREY);
        from.btnEvent()->setEvent(ButtonEvent::LONG_PRESS, KalderDataEnums::ButtonModeEvent(3));
        from.midiTrigger()->setNote(61);
        from.midiTrigger()->setActive(true);
        from.midiNotes().at(3)->setChannel(2);
        from.midiNotes().at(3)->setCc(KalderDataEnums::CHANNEL_PRESSURE);
        KalderButton to;
        // Both pads sit at 4 because toJson also writes the place, and the two documents could not
        // be equal otherwise.
        to.setIndex(4);
        QSignalSpy changed(&to, &KalderButton::changed);
        to.assignFields(from);
        QVERIFY(to.sameFields(from));
        QCOMPARE(to.toJson(), from.toJson());
        QVERIFY(!changed.isEmpty());
        KalderButton elsewhere;
        // A receiver at another place takes the content but stays at 9.
        elsewhere.setIndex(9);
        elsewhere.assignFields(from);
        QCOMPARE(elsewhere.index(), 9);
    }

    // These static helpers take numbers outside the grid without failing. calculateIndex does not
    // clamp: mode 6 gives 6 * 36 = 216, one past the last pad, and it is setIndex that refuses
    // that number.
    void namesOutsideTheLists()
    {
        QCOMPARE(KalderButton::modeName(6), QStringLiteral("UNKNOWN"));
        QCOMPARE(KalderButton::modeName(-1), QStringLiteral("UNKNOWN"));
        QCOMPARE(KalderButton::buttonName(9), QStringLiteral("BTN_9"));
        QCOMPARE(KalderButton::calculateIndex(6, 0, 0), 216);
    }

    void setIndexSignals_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("fired");
        // 40 is 36 + 4, so the mode goes from 0 to 1 while bank 0 and button 4 stay and send
        // nothing.
        QTest::newRow("4 to 40: mode only") << 4 << 40 << true << QStringList { "index", "mode" };
        QTest::newRow("0 to 215: all")
            << 0 << 215 << true << QStringList { "index", "mode", "bank", "button" };
        // 9 is bank 1, button 0 and 10 is bank 1, button 1, so the bank stays silent.
        QTest::newRow("9 to 10: button") << 9 << 10 << true << QStringList { "index", "button" };
        // Setting the present index again counts as accepted but sends no signal, unlike 216 and
        // -1, which return false.
        QTest::newRow("same") << 7 << 7 << true << QStringList();
        QTest::newRow("216") << 7 << 216 << false << QStringList();
        QTest::newRow("-1") << 7 << -1 << false << QStringList();
    }

    void setIndexSignals()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, accepted);
        QFETCH(QStringList, fired);
        KalderButton b;
        // The starting index is set before the connections are made, so its own signals do not
        // reach the log.
        b.setIndex(from);
        QStringList log;
        connect(&b, &KalderButton::indexChanged, this, [&] { log << "index"; });
        connect(&b, &KalderButton::modeChanged, this, [&] { log << "mode"; });
        connect(&b, &KalderButton::bankChanged, this, [&] { log << "bank"; });
        connect(&b, &KalderButton::buttonChanged, this, [&] { log << "button"; });
        QSignalSpy changed(&b, &KalderButton::changed);
        QCOMPARE(b.setIndex(to), accepted);
        QCOMPARE(b.index(), accepted ? to : from);
        // The lists are compared in order, so the sequence index, mode, bank, button is part of
        // what is tested.
        QCOMPARE(log, fired);
        // changed is sent once beside each specific signal, so going from 0 to 215 sends it four
        // times, not once.
        QCOMPARE(changed.count(), fired.size());
    }

    // A name may have six characters: SIXSIX fits and SEVENSE, with seven, is refused and leaves
    // the old name. Repeating SIXSIX returns true but adds no second nameChanged. Colours 10 and
    // -1 are refused in the same way.
    void nameAndColourRanges()
    {
        KalderButton b;
        QSignalSpy name(&b, &KalderButton::nameChanged);
        QVERIFY(b.setName("SIXSIX"));
        QVERIFY(!b.setName("SEVENSE"));
        QVERIFY(b.setName("SIXSIX"));
        QCOMPARE(b.name(), QStringLiteral("SIXSIX"));
        QCOMPARE(name.count(), 1);
        QVERIFY(b.setLedColor(KalderDataEnums::COLOR_GREY));
        QVERIFY(!b.setLedColor(KalderDataEnums::Color(10)));
        QVERIFY(!b.setLedColor(KalderDataEnums::Color(-1)));
        QCOMPARE(b.ledColor(), KalderDataEnums::COLOR_GREY);
    }

    // An edit made directly on the event, the trigger or a note must surface as changed on the
    // pad, once per edit. The three child edits and two edits of the pad itself make five.
    void childChangesReachChanged()
    {
        KalderButton b;
        QSignalSpy changed(&b, &KalderButton::changed);
        b.btnEvent()->setLongPress(KalderDataEnums::btmoEv_BANK_LOCK);
        b.midiTrigger()->setNote(3);
        b.midiNotes().at(3)->setActive(true);
        b.setName("X");
        b.setLedColor(KalderDataEnums::COLOR_RED);
        QCOMPARE(changed.count(), 5);
    }

    // bytes is the whole block expected for the pad that binaryRoundTrip builds: 6 + 1 + 5 + 20 +
    // 5 = 37 bytes. A message is stored as note, channel, value, cc, active, so 3c 02 64 09 01 is
    // note 60, channel 2, value 100, cc 9, active. The fourth note ends in 08 00 because it is set
    // to NOTE_OFF and left inactive.
    void binaryRoundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("readName");
        QTest::addColumn<QByteArray>("bytes");
        // name(6) colour(1) trigger(5) four notes(5 each) event(5)
        const QByteArray tail = QByteArray::fromHex("03"
                                                    "3c02640901"
                                                    "000f000900"
                                                    "000f000900"
                                                    "000f000900"
                                                    "0103000800"
                                                    "0400000004");
        // A name shorter than six bytes is padded with zero bytes, and reading strips them again.
        QTest::newRow("ascii") << "PLAY"
                               << "PLAY" << QByteArray("PLAY") + QByteArray(2, '\0') + tail;
        // Six two-byte letters are twelve bytes: the three whole ones that fit are kept.
        QTest::newRow("non-ascii cut whole") << QString::fromUtf8("ÄÖÜäöü") << QString::fromUtf8("ÄÖÜ")
                                             << QByteArray::fromHex("c384c396c39c") + tail;
    }

    void binaryRoundTrip()
    {
        QFETCH(QString, name);
        QFETCH(QString, readName);
        QFETCH(QByteArray, bytes);
        KalderButton b;
        b.setIndex(100);
        b.setName(name);
        b.setLedColor(KalderDataEnums::COLOR_YELLOW);
        MidiMessage* trigger = b.midiTrigger();
        trigger->setNote(60);
        trigger->setChannel(2);
        trigger->setValue(100);
        trigger->setActive(true);
        MidiMessage* last = b.midiNotes().at(3);
        last->setNote(1);
        last->setChannel(3);
        last->setCc(KalderDataEnums::NOTE_OFF);
        b.btnEvent()->setShortPress(KalderDataEnums::btmoEv_ABLETON_PLAY_MARKER_KALDER);
        b.btnEvent()->setAlternativeFunction(KalderDataEnums::btmoEv_ABLETON_PLAY_MARKER_KALDER);
        QCOMPARE(b.toBinary(), bytes);

        KalderButton read;
        // The block holds no index, so the reading pad has to be put at the same place by hand.
        read.setIndex(100);
        // The extra byte in front shows that the second argument is the offset at which the block
        // starts.
        QVERIFY(read.fromBinary(QByteArray(1, 'x') + bytes, 1));
        QCOMPARE(read.name(), readName);
        QCOMPARE(read.toBinary(), bytes);
        // The second row lost three letters on the way through the bytes. Setting the full name
        // again removes that one difference before the pads are compared.
        read.setName(name);
        QVERIFY(read == b);
    }

    void fromBinaryRefusals()
    {
        KalderButton b;
        b.setName("KEEP");
        QSignalSpy changed(&b, &KalderButton::changed);
        // From offset 4 only 36 of the 40 bytes are left, one less than a block. The read must
        // fail before it changes a field, hence no changed signal.
        QVERIFY(!b.fromBinary(QByteArray(40, '\0'), 4));
        QCOMPARE(changed.count(), 0);
        QByteArray block = b.toBinary();
        block.replace(0, 6, QByteArray(6, '\0'));
        // Byte 6 is the colour. A value of 10 does not make the read fail: the name is still taken
        // and the colour stays white.
        block[6] = char(10);
        QVERIFY(b.fromBinary(block, 0));
        QCOMPARE(b.name(), QString());
        QCOMPARE(b.ledColor(), KalderDataEnums::COLOR_WHITE);
    }

    // The rows separate three cases. Missing index, name and ledColor go back to their defaults,
    // values out of range leave what the pad had, and missing trigger or notes are left alone. The
    // expected numbers 12, OLD, 3, 5 and 1 are the state that fromJson sets up before reading.
    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("ledColor");
        QTest::addColumn<int>("triggerNote");
        QTest::addColumn<QList<int>>("noteChannels");
        QTest::newRow("empty: the three first keys reset")
            << QByteArray("{}") << 0 << QString() << 7 << 5 << QList<int> { 1, 1, 1, 1 };
        QTest::newRow("two notes") << QByteArray(R"({"index":50,"name":"AB","ledColor":2,)"
                                                 R"("midiNote":[{"channel":9},{"channel":8}]})")
                                   << 50 << "AB" << 2 << 5 << QList<int> { 9, 8, 1, 1 };
        // Four empty objects reset the four notes to channel 15, and the fifth entry has no note
        // to go to.
        QTest::newRow("extra notes ignored")
            << QByteArray(R"({"index":1,"midiNote":[{},{},{},{},{"channel":3}]})") << 1 << QString() << 7 << 5
            << QList<int> { 15, 15, 15, 15 };
        QTest::newRow("out of range kept") << QByteArray(R"({"index":216,"name":"TOOLONG","ledColor":10})")
                                           << 12 << "OLD" << 3 << 5 << QList<int> { 1, 1, 1, 1 };
        QTest::newRow("colour true is red") << QByteArray(R"({"index":12,"name":"OLD","ledColor":true})")
                                            << 12 << "OLD" << 1 << 5 << QList<int> { 1, 1, 1, 1 };
        // A midiTrigger of the wrong type resets the trigger, so its note goes from 5 to 0. A
        // midiNote of the wrong type, in the next row, changes nothing.
        QTest::newRow("trigger not an object")
            << QByteArray(R"({"index":12,"name":"OLD","ledColor":3,"midiTrigger":4})") << 12 << "OLD" << 3
            << 0 << QList<int> { 1, 1, 1, 1 };
        QTest::newRow("notes not an array")
            << QByteArray(R"({"index":12,"name":"OLD","ledColor":3,"midiNote":{}})") << 12 << "OLD" << 3 << 5
            << QList<int> { 1, 1, 1, 1 };
    }

    void fromJson()
    {
        QFETCH(QByteArray, document);
        KalderButton b;
        b.setIndex(12);
        b.setName("OLD");
        b.setLedColor(KalderDataEnums::COLOR_YELLOW);
        b.midiTrigger()->setNote(5);
        for (MidiMessage* note : b.midiNotes())
            note->setChannel(1);
        // Reading returns true for every row, even where single values are refused, so the result
        // does not tell whether all of them were taken.
        QVERIFY(b.fromJson(QJsonDocument::fromJson(document).object()));
        QTEST(b.index(), "index");
        QTEST(b.name(), "name");
        QTEST(int(b.ledColor()), "ledColor");
        QTEST(int(b.midiTrigger()->note()), "triggerNote");
        QList<int> channels;
        for (const MidiMessage* note : b.midiNotes())
            channels << note->channel();
        QTEST(channels, "noteChannels");
    }

    void jsonRoundTripAndClone()
    {
        QObject owner;
        KalderButton b;
        // 77 is 2 * 36 + 0 * 9 + 5, hence mode LOGIC and bank 0 below. JSON carries the mode as
        // its name but the bank as a number.
        b.setIndex(77);
        b.setName("LOOP");
        b.setLedColor(KalderDataEnums::COLOR_CYAN);
        b.btnEvent()->setDoublePress(KalderDataEnums::btmoEv_LOOP_CREATE);
        b.midiNotes().at(2)->setActive(true);
        b.midiNotes().at(2)->setNote(64);
        const QJsonObject object = b.toJson();
        QCOMPARE(object.value("mode").toString(), QStringLiteral("LOGIC"));
        QCOMPARE(object.value("bank").toInt(), 0);
        QCOMPARE(object.value("midiNote").toArray().size(), 4);
        KalderButton read;
        read.fromJson(object);
        QVERIFY(read == b);

        KalderButton* copy = b.clone(&owner);
        QCOMPARE(copy->parent(), &owner);
        QVERIFY(*copy == b);
        QCOMPARE(copy->midiNotes().size(), 4);
        QCOMPARE(copy->btnEvent()->parent(), copy);
        // The copy must own notes of its own. If it shared them, setting note 65 below would
        // change both pads and they would still be equal.
        QVERIFY(copy->midiNotes().at(2) != b.midiNotes().at(2));
        // Shows that the notes of a clone are connected to the clone's own changed signal.
        QSignalSpy changed(copy, &KalderButton::changed);
        copy->midiNotes().at(2)->setNote(65);
        QCOMPARE(changed.count(), 1);
        QVERIFY(*copy != b);
    }

    // Two pads that differ in colour alone are unequal at positions 2 and 5 but equal at 6, 7 and
    // 8. Code that relies on == to notice changes will therefore miss a new colour on the knob and
    // the encoders.
    void colourCountsOnlyForLitPositions_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("equal");
        QTest::newRow("pad at 2") << 2 << false;
        QTest::newRow("stop at 5") << 5 << false;
        QTest::newRow("knob at 6") << 6 << true;
        QTest::newRow("encoder at 7") << 7 << true;
        QTest::newRow("encoder at 8") << 8 << true;
    }

    void colourCountsOnlyForLitPositions()
    {
        QFETCH(int, index);
        QFETCH(bool, equal);
        KalderButton a, b;
        a.setIndex(index);
        b.setIndex(index);
        b.setLedColor(KalderDataEnums::COLOR_RED);
        QCOMPARE(a == b, equal);
    }

    void validateOfReachableStateIsClean()
    {
        KalderButton b;
        // 215 is the upper end of the index range, so an off-by-one in the check would show up
        // here.
        b.setIndex(215);
        QStringList errors;
        QVERIFY(b.validate(errors));
        QVERIFY(errors.isEmpty());
    }
};

// Runs the slots with a QCoreApplication, without a GUI. The class is declared in a source file,
// so its moc output has to be included after it.
QTEST_GUILESS_MAIN(tst_KalderButton)
#include "tst_KalderButton.moc"
