/*
 * Checks a ButtonConfiguration as a fixed grid of 216 buttons: how they are numbered and looked
 * up, how an edit travels up as a signal, and how the whole set is written, read back and copied.
 * The binary and JSON cases follow one path: change a button through the configuration that owns
 * it, write the set, read it into a fresh object and compare the two with ==. A QSignalSpy on
 * buttonsChanged counts the announcements along the way. Each test builds its own objects, so none
 * depends on another having run.
 */
#include "device/kalder/ButtonConfiguration.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

class tst_ButtonConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void construction()
    {
        ButtonConfiguration config;
        QCOMPARE(config.buttons().size(), 216);
        for (int i = 0; i < 216; ++i) {
            const KalderButton* b = config.getButton(i);
            QCOMPARE(b->index(), i);
            QCOMPARE(b->parent(), &config);
            // Names repeat with every bank of nine: button 40 is number 4 in its bank (40 % 9) and
            // shares its name with button 4.
            QCOMPARE(b->name(), KalderButton::buttonName(i % 9));
        }
        QStringList errors;
        QVERIFY(config.validate(errors));
        QVERIFY(errors.isEmpty());
    }

    void lookups_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("bank");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("modeSize");
        QTest::addColumn<int>("bankSize");
        // Six modes of four banks of nine buttons give index = mode * 36 + bank * 9 + button, so
        // the row "last" starts at 5 * 36 + 3 * 9 = 207.
        QTest::newRow("first") << 0 << 0 << 0 << 36 << 9;
        QTest::newRow("last") << 5 << 3 << 207 << 36 << 9;
        // A first of -1 marks a lookup that finds no bank, so there is no index to compare.
        QTest::newRow("mode 6") << 6 << 0 << -1 << 0 << 0;
        // The mode is valid here, so its 36 buttons are still listed; only the bank list is empty.
        QTest::newRow("bank 4") << 0 << 4 << -1 << 36 << 0;
        QTest::newRow("negative") << -1 << -1 << -1 << 0 << 0;
    }

    void lookups()
    {
        QFETCH(int, mode);
        QFETCH(int, bank);
        QFETCH(int, first);
        QFETCH(int, modeSize);
        QFETCH(int, bankSize);
        ButtonConfiguration config;
        const QList<KalderButton*> bankButtons = config.getButtonsForModeBank(mode, bank);
        QCOMPARE(config.getButtonsForMode(mode).size(), modeSize);
        QCOMPARE(bankButtons.size(), bankSize);
        // first() and last() need a non-empty list, so the refused rows stop at the sizes.
        if (first >= 0) {
            QCOMPARE(bankButtons.first()->index(), first);
            QCOMPARE(bankButtons.last()->index(), first + 8);
            QCOMPARE(config.getButton(mode, bank, 8), bankButtons.last());
        }
    }

    void outOfRangeButtons()
    {
        ButtonConfiguration config;
        QCOMPARE(config.getButton(216), nullptr);
        QCOMPARE(config.getButton(-1), nullptr);
        // Mode 6 would begin at 6 * 36 = 216, one past the last button.
        QCOMPARE(config.getButton(6, 0, 0), nullptr);
        QCOMPARE(config.getButton(5, 3, 8)->index(), 215);
        QCOMPARE(config.getButton(1, 0, 0)->index(), 36);
    }

    void buttonEditsReachTheConfiguration()
    {
        ButtonConfiguration config;
        QSignalSpy spy(&config, &ButtonConfiguration::buttonsChanged);
        // The note sits below the button, so its change has to pass through the button to get
        // here, and must arrive as one signal, not several.
        config.getButton(100)->midiNotes().at(1)->setValue(128);
        QCOMPARE(spy.count(), 1);
    }

    void binaryForm()
    {
        ButtonConfiguration config;
        config.getButton(215)->setName("LAST");
        config.getButton(0)->setLedColor(KalderDataEnums::COLOR_BLUE);
        const QByteArray bytes = config.toBinary();
        // 216 buttons of 37 bytes each, with no header or trailer.
        QCOMPARE(bytes.size(), 7992);
        // Button 0 starts the image, button 215 starts at 215 * 37.
        QCOMPARE(bytes.left(7), QByteArray::fromHex("4d454e55000000"));
        QCOMPARE(bytes.mid(215 * 37, 7), QByteArray::fromHex("4c415354000007"));

        ButtonConfiguration read;
        QSignalSpy spy(&read, &ButtonConfiguration::buttonsChanged);
        // One byte short of a full image is refused before a single button is touched, hence no
        // signal.
        QVERIFY(!read.fromBinary(bytes.left(7991), 0));
        QCOMPARE(spy.count(), 0);
        QVERIFY(read.fromBinary(bytes, 0));
        // Two buttons changed (one signal each) and one announcement at the end.
        QCOMPARE(spy.count(), 3);
        QVERIFY(read == config);
    }

    void jsonForm()
    {
        ButtonConfiguration config;
        config.getButton(30)->btnEvent()->setLongPress(KalderDataEnums::btmoEv_LOOP_IN);
        const QJsonArray array = config.toJson();
        QCOMPARE(array.size(), 216);
        ButtonConfiguration read;
        QSignalSpy spy(&read, &ButtonConfiguration::buttonsChanged);
        QVERIFY(read.fromJson(array));
        QVERIFY(read == config);

        spy.clear();
        // Positions without an entry keep their buttons: the long press on button 30 survives an
        // empty array. The one signal is the closing announcement, sent even though nothing
        // changed.
        QVERIFY(read.fromJson(QJsonArray()));
        QCOMPARE(spy.count(), 1);
        QVERIFY(read == config);
    }

    void jsonEntriesAreMatchedByPosition()
    {
        ButtonConfiguration config;
        QJsonArray array = config.toJson();
        // An entry carrying another index, or none, still configures the pad at its position.
        QJsonObject moved = array.at(5).toObject();
        moved.insert("index", 40);
        moved.insert("name", "MOVED");
        array.replace(5, moved);
        QJsonObject bare = array.at(6).toObject();
        bare.remove("index");
        array.replace(6, bare);
        // Entries 216 to 299 have no button to go to and are ignored, so the set does not grow and
        // button 215 keeps its name.
        while (array.size() < 300)
            array.append(QJsonObject { { "name", "EXTRA" } });
        QVERIFY(config.fromJson(array));
        QCOMPARE(config.getButton(5)->index(), 5);
        QCOMPARE(config.getButton(5)->name(), QStringLiteral("MOVED"));
        QCOMPARE(config.getButton(6)->index(), 6);
        QCOMPARE(config.buttons().size(), 216);
        QCOMPARE(config.getButton(215)->name(), QStringLiteral("ENCCCW"));
    }

    void cloneIsDeepAndWired()
    {
        QObject owner;
        ButtonConfiguration config;
        config.getButton(10)->setName("TEN");
        ButtonConfiguration* copy = config.clone(&owner);
        QCOMPARE(copy->parent(), &owner);
        QCOMPARE(copy->buttons().size(), 216);
        QVERIFY(*copy == config);
        QVERIFY(copy->getButton(10) != config.getButton(10));
        QCOMPARE(copy->getButton(10)->parent(), copy);
        QSignalSpy spy(copy, &ButtonConfiguration::buttonsChanged);
        // The copy needs its own connections to its own buttons; the edit must be announced by the
        // copy and leave the source as it was.
        copy->getButton(10)->setName("NINE");
        QCOMPARE(spy.count(), 1);
        QVERIFY(*copy != config);
    }
};

QTEST_GUILESS_MAIN(tst_ButtonConfiguration)
#include "tst_ButtonConfiguration.moc"
