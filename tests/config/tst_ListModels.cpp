/*
 * Checks that the two list models follow their sources while these change. The setlist model is
 * pointed at one database, then another, then none, and must react only to the one it currently
 * shows. The track model must pick up an added track and let go of a setlist that its database
 * clears. Qt's model tester is attached to each model before its source is set, so every change
 * also runs through its consistency checks.
 */
#include "config/SetlistListModel.h"
#include "config/TrackListModel.h"
#include "device/kalder/KalderTrack.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

// The setlist and track list models over live sources.
class tst_ListModels : public QObject
{
    Q_OBJECT

    static KalderSetlist* addSetlist(SetlistDatabase& database, const QString& name, int tracks)
    {
        // createSetlist() only makes the object; it joins the database through addSetlist() below,
        // once its tracks are in place.
        KalderSetlist* setlist = database.createSetlist(name, KalderDataEnums::SLT_PROTOOLS);
        for (int t = 0; t < tracks; ++t) {
            auto* track = new KalderTrack(setlist);
            track->setName(QStringLiteral("T%1").arg(t));
            // 125 seconds is 2 * 60 + 5, the "2:05" expected from the formatted length role. The
            // tempo differs per track, 90 for the first and 91 for the second.
            track->setLength(125);
            track->setBpm(90 + t);
            setlist->addTrack(track);
        }
        database.addSetlist(setlist);
        return setlist;
    }

private slots:
    void setlistModel()
    {
        SetlistDatabase a;
        SetlistDatabase b;
        addSetlist(a, "One", 3);
        addSetlist(a, "Two", 0);
        addSetlist(b, "Other", 1);
        // Declared after both databases, so it is destroyed before them.
        SetlistListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy database(&model, &SetlistListModel::databaseChanged);
        QSignalSpy count(&model, &SetlistListModel::countChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // A new model has no database, so setting null is no change. The repeated set of the same
        // database below is likewise silent, which keeps both counts at 1.
        model.setDatabase(nullptr);
        QCOMPARE(database.size(), 0);
        model.setDatabase(&a);
        model.setDatabase(&a);
        QCOMPARE(database.size(), 1);
        QCOMPARE(count.size(), 1);
        QCOMPARE(model.count(), 2);
        // A row of a flat list has no children, so asking for rows below a valid index gives 0.
        QCOMPARE(model.rowCount(model.index(0)), 0);
        const QModelIndex first = model.index(0);
        QCOMPARE(model.data(first, SetlistListModel::NameRole).toString(), QStringLiteral("One"));
        QCOMPARE(model.data(first, SetlistListModel::TypeRole).toInt(), int(KalderDataEnums::SLT_PROTOOLS));
        QCOMPARE(model.data(first, SetlistListModel::TrackCountRole).toInt(), 3);
        QCOMPARE(model.data(first, SetlistListModel::SetlistRole).value<KalderSetlist*>(), a.getSetlist(0));
        // The roles just below and just above the model's own range must give an invalid value.
        QVERIFY(!model.data(first, Qt::UserRole).isValid());
        QVERIFY(!model.data(first, SetlistListModel::SetlistRole + 1).isValid());
        QCOMPARE(model.roleNames().size(), 4);
        QCOMPARE(model.roleNames().value(SetlistListModel::NameRole), QByteArray("name"));
        QVERIFY(!model.getSetlist(-1));
        QVERIFY(!model.getSetlist(2));

        // Earlier calls have already caused resets, so only the difference from this count is
        // compared.
        const qsizetype resets = reset.size();
        a.getSetlist(1)->setName("Renamed");
        QCOMPARE(reset.size(), resets + 1);
        model.setDatabase(&b);
        const qsizetype afterSwitch = reset.size();
        // The model now shows the other database, so a rename in the old one must no longer reach
        // it.
        a.getSetlist(0)->setName("Ignored");
        QCOMPARE(reset.size(), afterSwitch);
        model.setDatabase(nullptr);
        QCOMPARE(model.count(), 0);
    }

    void trackModelForgetsADestroyedSetlist()
    {
        SetlistDatabase database;
        KalderSetlist* setlist = addSetlist(database, "One", 2);
        TrackListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setSetlist(setlist);
        QCOMPARE(model.count(), 2);
        const QModelIndex first = model.index(0);
        QCOMPARE(model.data(first, TrackListModel::FormattedLengthRole).toString(), QStringLiteral("2:05"));
        QCOMPARE(model.data(first, TrackListModel::LengthRole).toInt(), 125);
        QCOMPARE(model.data(first, TrackListModel::BpmRole).toInt(), 90);
        QCOMPARE(model.data(first, TrackListModel::TrackRole).value<KalderTrack*>(), setlist->getTrack(0));
        QCOMPARE(model.roleNames().size(), 7);
        QVERIFY(!model.data(first, TrackListModel::TrackRole + 1).isValid());
        QSignalSpy count(&model, &TrackListModel::countChanged);
        setlist->addDefaultTrack();
        QCOMPARE(model.count(), 3);
        // Only a lower bound, so the model is free to announce the new track in more than one
        // signal.
        QVERIFY(count.size() >= 1);
        QVERIFY(!model.getTrack(3));

        // Takes the setlist away while the model still shows it. From here on only the model is
        // asked, never the local pointer.
        database.clearSetlists();
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.setlist());
        QVERIFY(!model.getTrack(0));
    }
};

QTEST_GUILESS_MAIN(tst_ListModels)
#include "tst_ListModels.moc"
