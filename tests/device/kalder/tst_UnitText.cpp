/*
 * Checks what text survives storage on the unit, and how a message tells of text that does not.
 * ASCII is kept, other characters are dropped, and what remains is cut to the field's length. The
 * first table runs its rows through both held() and editorForm(), so the two have to agree on one
 * expected result. The later tests build on that form: changesIn() walks a model for texts whose
 * held form differs, and describe() turns such a list into one short message.
 */
#include "device/kalder/KalderDataModel.h"
#include "device/kalder/UnitText.h"

#include <QtTest>

using UnitText::Field;

// The test table stores its columns by meta type, so Field has to be declared to that system
// before addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(UnitText::Field)

// What the unit holds of each text it stores, and how a change is told.
class tst_UnitText : public QObject
{
    Q_OBJECT
private slots:
    // The count column reads as held length over limit: 20 for a track name, 12 for a setlist, 6
    // for a pad, 5 for a key. A changed limit needs new counts and new one-over rows here.
    void heldForm_data()
    {
        QTest::addColumn<Field>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("count");

        QTest::newRow("ASCII") << Field::TRACK_NAME << "Intro"
                               << "Intro"
                               << "5/20";
        // Only the two blanks between the three words are ASCII, so two characters remain.
        // Trimming them would give an empty text and 0/20.
        QTest::newRow("Greek keeps its blanks")
            << Field::TRACK_NAME << QStringLiteral("Καλησπέρα Αθήνα Καλη") << "  "
            << "2/20";
        QTest::newRow("CJK") << Field::SETLIST_NAME << QStringLiteral("東京の夜景と音楽") << ""
                             << "0/12";
        QTest::newRow("emoji") << Field::TRACK_NAME << QStringLiteral("Song 😀") << "Song "
                               << "5/20";
        QTest::newRow("mixed") << Field::TRACK_NAME << QStringLiteral("Café del Mar") << "Caf del Mar"
                               << "11/20";
        // The accent is a code point of its own after a plain e, so the e stays. In the row above
        // the accented letter is a single character and goes as a whole.
        QTest::newRow("combining accent") << Field::PAD_NAME << QStringLiteral("Cafe\u0301") << "Cafe"
                                          << "4/6";
        QTest::newRow("decomposed tilde") << Field::TRACK_KEY << QStringLiteral("n\u0303") << "n"
                                          << "1/5";
        QTest::newRow("setlist at its length") << Field::SETLIST_NAME << "ABCDEFGHIJKL"
                                               << "ABCDEFGHIJKL"
                                               << "12/12";
        QTest::newRow("setlist one over") << Field::SETLIST_NAME << "ABCDEFGHIJKLM"
                                          << "ABCDEFGHIJKL"
                                          << "12/12";
        QTest::newRow("pad at its length") << Field::PAD_NAME << "BK NXT"
                                           << "BK NXT"
                                           << "6/6";
        QTest::newRow("pad one over") << Field::PAD_NAME << "BK NEXT"
                                      << "BK NEX"
                                      << "6/6";
        QTest::newRow("track at its length")
            << Field::TRACK_NAME << QString(20, 'x') << QString(20, 'x') << "20/20";
        QTest::newRow("track one over")
            << Field::TRACK_NAME << QString(21, 'x') << QString(20, 'x') << "20/20";
        // Dropped characters make room: the cut counts what the unit holds.
        QTest::newRow("cut after the drop")
            << Field::TRACK_NAME << QStringLiteral("Ωmega Point Seventeen!") << "mega Point Seventeen"
            << "20/20";
        // The sharp sign is not ASCII and is not swapped for #, so C♯m turns into Cm, which is
        // another key. The next row shows that # itself is kept.
        QTest::newRow("key with a sharp sign") << Field::TRACK_KEY << QStringLiteral("C♯m") << "Cm"
                                               << "2/5";
        QTest::newRow("key one over") << Field::TRACK_KEY << "F#minor"
                                      << "F#min"
                                      << "5/5";
        QTest::newRow("escaped bytes arrive") << Field::TRACK_NAME << "A\\B\x03"
                                              << "A\\B\x03"
                                              << "4/20";
        // The explicit length 5 is needed: without it fromLatin1 would stop at the zero itself,
        // and held() would get a plain AB.
        QTest::newRow("a zero ends the text") << Field::TRACK_NAME << QString::fromLatin1("AB\0CD", 5) << "AB"
                                              << "2/20";
        QTest::newRow("empty") << Field::SETLIST_NAME << ""
                               << ""
                               << "0/12";
    }
    void heldForm()
    {
        QFETCH(Field, field);
        QFETCH(QString, text);
        QFETCH(QString, held);
        QFETCH(QString, count);
        QCOMPARE(UnitText::held(field, text), held);
        const QVariantMap form = UnitText::editorForm(field, text);
        QCOMPARE(form.value("held").toString(), held);
        QCOMPARE(form.value("countText").toString(), count);
        // A text that comes back as typed must not be flagged, and that includes the empty one.
        QCOMPARE(form.value("changed").toBool(), held != text);
        // What the unit holds it holds as given: a second pass changes nothing.
        QCOMPARE(UnitText::held(field, held), held);
    }

    // An unknown name gives an empty optional, not some default field.
    void viewsNameTheFields()
    {
        QCOMPARE(UnitText::fieldNamed("padName"), std::optional(Field::PAD_NAME));
        QCOMPARE(UnitText::fieldNamed("setlistName"), std::optional(Field::SETLIST_NAME));
        QCOMPARE(UnitText::fieldNamed("trackName"), std::optional(Field::TRACK_NAME));
        QCOMPARE(UnitText::fieldNamed("trackKey"), std::optional(Field::TRACK_KEY));
        QVERIFY(!UnitText::fieldNamed("nickname"));
    }

    // The records' own limits are the unit's: a text the unit gives back whole is one a record accepts.
    void recordsAcceptWhatTheUnitHolds()
    {
        KalderTrack track;
        QVERIFY(track.setName(QString(UnitText::limit(Field::TRACK_NAME), 'x')));
        QVERIFY(track.setKey(QString(UnitText::limit(Field::TRACK_KEY), 'x')));
        KalderSetlist setlist;
        QVERIFY(setlist.setName(QString(UnitText::limit(Field::SETLIST_NAME), 'x')));
        KalderButton button;
        QVERIFY(button.setName(QString(UnitText::limit(Field::PAD_NAME), 'x')));
    }

    void aModelNamesEveryTextTheUnitWouldChange()
    {
        KalderDataModel model;
        model.buttons()->getButton(0)->setName(QStringLiteral("Μενού")); // MENU is never written
        model.buttons()->getButton(2)->setName(QStringLiteral("Πάμε"));
        // ASCII and within six characters, so this pad must not turn up in the list below.
        model.buttons()->getButton(47)->setName(QStringLiteral("STOP"));
        // Emptied first so that the setlist added next is labelled "Setlist 1".
        model.setlists()->clearSetlists();
        KalderSetlist* setlist = model.setlists()->createSetlist(QStringLiteral("Καλη"), 1);
        model.setlists()->addSetlist(setlist);
        auto* track = new KalderTrack(setlist);
        track->setName(QStringLiteral("Intro"));
        track->setKey(QStringLiteral("C♯"));
        setlist->addTrack(track);

        // The first flag selects pads, the second setlists with their tracks. Comparing whole
        // lists fixes the order as well: pads, then the setlist's name, then its track. Intro is
        // ASCII and adds no entry.
        const QList<UnitText::Change> all = UnitText::changesIn(model, true, true);
        QCOMPARE(all,
            (QList<UnitText::Change> { { "Pad PLAY (ABLETON, Bank 1)", QStringLiteral("Πάμε"), "" },
                { "Setlist 1", QStringLiteral("Καλη"), "" },
                { "Setlist 1, track 1 key", QStringLiteral("C♯"), "C" } }));
        QCOMPARE(UnitText::changesIn(model, false, true).size(), 2);
        QVERIFY(UnitText::changesIn(model, false, false).isEmpty());
    }

    // Names come from users and files: the message stays short whatever they hold.
    void aMessageStaysBoundedAndNamesEveryPlace()
    {
        QVERIFY(UnitText::describe({}, "lead").isEmpty());
        QList<UnitText::Change> changes;
        // Copied in full, these texts would take 50000 characters. To stay under 600 the message
        // names 6 places, counts the other 44 and shortens the texts it quotes.
        for (int i = 0; i < 50; ++i)
            changes.append({ UnitText::trackLabel(0, i), QString(1000, QChar(0x3A9)), "" });
        const QString message = UnitText::describe(changes, "50 names changed");
        QVERIFY(message.startsWith("50 names changed"));
        QVERIFY(message.contains("Setlist 1, track 1: "));
        QVERIFY(message.contains("and 44 more"));
        QVERIFY2(message.size() < 600, qPrintable(QString::number(message.size())));
        // A cut never splits a surrogate pair.
        const QString emoji = UnitText::describe({ { "Setlist 1", QString(23, 'a') + "😀", "" } }, "x");
        // The pair starts at index 23, so a plain cut after 24 units would leave its first half,
        // 0xD83D, alone. The emoji has to go as a whole.
        QVERIFY(!emoji.contains(QChar(0xD83D)));
    }
};

QTEST_GUILESS_MAIN(tst_UnitText)
#include "tst_UnitText.moc"
