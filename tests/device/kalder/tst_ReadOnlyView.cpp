/*
 * Follows read-only views through the life of the records behind them: fetched repeatedly, watched
 * while a record changes, and checked for null once it is gone. The writing goes through the
 * model's own objects and the checks go through the views. The steps build on each other, since
 * the setlists are removed before the pads are tried and the model is destroyed last.
 */
#include "device/kalder/KalderDataModel.h"
#include "device/kalder/ReadOnlyButtonConfiguration.h"
#include "device/kalder/ReadOnlySetlistDatabase.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The records' read-only faces: one per record however often the views ask,
// following the record, and gone with it.
class tst_ReadOnlyView : public QObject
{
    Q_OBJECT

private slots:
    void eachRecordHasOneViewThatGoesWithIt()
    {
        // Held by pointer so that the model can be destroyed in the middle of the test.
        auto model = std::make_unique<KalderDataModel>();
        SetlistDatabase* database = model->setlists();
        KalderSetlist* setlist = database->createSetlist(QStringLiteral("Show"), 0);
        QVERIFY(setlist->addDefaultTrack() && setlist->addDefaultTrack());
        QVERIFY(database->addSetlist(setlist));
        // Counted before any view exists, as the base for the check after the loop.
        const qsizetype setlistChildren = setlist->children().size();

        const SetlistDatabase* shown = database;
        ReadOnlySetlistDatabase* view = ReadOnlySetlistDatabase::of(shown);
        for (int read = 0; read < 100; ++read) {
            QCOMPARE(ReadOnlySetlistDatabase::of(shown), view);
            QCOMPARE(view->setlists().value(0), view->getSetlist(0));
            QCOMPARE(view->getSetlist(0)->tracks().value(1), view->getSetlist(0)->getTrack(1));
        }
        // A hundred reads added a single child to the setlist; a view made anew per read would
        // have added more.
        QCOMPARE(setlist->children().size(), setlistChildren + 1);
        QCOMPARE(view->getSetlist(0)->getTrack(1)->name(), QStringLiteral("Marker2"));

        QSignalSpy tracks(view->getSetlist(0), &ReadOnlySetlist::trackCountChanged);
        // QPointer turns null when its object is deleted, so the views can be checked after their
        // records are gone.
        QPointer<ReadOnlyTrack> track = view->getSetlist(0)->getTrack(1);
        QVERIFY(setlist->removeTrack(1));
        QCOMPARE(tracks.size(), 1);
        // No event loop runs between the removal and this check, so the view must be deleted at
        // once and not by deleteLater.
        QVERIFY(track.isNull());
        QPointer<ReadOnlySetlist> setlistView = view->getSetlist(0);
        QSignalSpy count(view, &ReadOnlySetlistDatabase::countChanged);
        QVERIFY(database->removeSetlist(0));
        QCOMPARE(count.size(), 1);
        QVERIFY(setlistView.isNull());
        QCOMPARE(view->getSetlist(0), nullptr);

        const ButtonConfiguration* buttons = model->buttons();
        ReadOnlyButton* pad = ReadOnlyButtonConfiguration::of(buttons)->getButton(7);
        QCOMPARE(ReadOnlyButtonConfiguration::of(buttons)->buttons().value(7), pad);
        // The three-part address 0, 0, 7 and the flat index 7 name the same pad.
        QCOMPARE(ReadOnlyButtonConfiguration::of(buttons)->getButton(0, 0, 7), pad);
        // The view is the same object whether it is reached through the pad or asked for straight
        // from the message.
        QCOMPARE(
            pad->midiNotes().value(2), ReadOnlyMidiMessage::of(buttons->getButton(7)->midiNotes().value(2)));
        // The last pad index is 215, and beyond it the answer is null.
        QCOMPARE(ReadOnlyButtonConfiguration::of(buttons)->getButton(216), nullptr);
        // The spies sit on the views while the edits below are made on the records, so a count of
        // 1 proves that the signal is passed on.
        QSignalSpy note(pad->midiTrigger(), &ReadOnlyMidiMessage::noteChanged);
        QSignalSpy press(pad->btnEvent(), &ReadOnlyButtonEvent::longPressChanged);
        QVERIFY(model->buttons()->getButton(7)->midiTrigger()->setNote(5));
        QVERIFY(model->buttons()->getButton(7)->btnEvent()->setLongPress(KalderDataEnums::btmoEv_BANK_LOCK));
        QCOMPARE(note.size(), 1);
        QCOMPARE(pad->midiTrigger()->note(), 5);
        QCOMPARE(press.size(), 1);
        QCOMPARE(pad->btnEvent()->longPress(), KalderDataEnums::btmoEv_BANK_LOCK);

        QPointer<ReadOnlyButton> padView = pad;
        QPointer<ReadOnlySetlistDatabase> databaseView = view;
        model.reset();
        QVERIFY(padView.isNull());
        QVERIFY(databaseView.isNull());
    }
};

QTEST_GUILESS_MAIN(tst_ReadOnlyView)
#include "tst_ReadOnlyView.moc"
