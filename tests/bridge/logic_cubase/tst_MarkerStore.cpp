/*
 * Checks the Logic and Cubase marker stores against the application's QSettings. Several tests
 * hand a store a marker list, settle its write by destroying the store or calling flushWrites(),
 * and then read the settings key or build a second store, whose constructor loads the list.
 * storedValues() goes the other way: it puts raw text under the key and looks at what the
 * constructor makes of it. A LogCapture has to exist before the step whose messages it counts. The
 * stores in a test meet only through the settings, which init() prepares anew.
 */
#include "bridge/logic_cubase/CubaseManager.h"
#include "bridge/logic_cubase/LogicManager.h"
#include "bridge/logic_cubase/MarkerListCodec.h"
#include "support/logging/LogCapture.h"
#include "support/service/TestSettings.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// Any kind other than "logic" gives a Cubase store. keyOf() decides the same way, and the two must
// stay in step, or a test would read the other store's key.
std::unique_ptr<MarkerStore> makeStore(const QString& kind)
{
    if (kind == QLatin1String("logic"))
        return std::make_unique<LogicManager>();
    return std::make_unique<CubaseManager>();
}

QString keyOf(const QString& kind)
{
    return QString::fromLatin1(
        kind == QLatin1String("logic") ? LogicManager::kSettingsKey : CubaseManager::kSettingsKey);
}

// Sets each field that sameMarker() compares, so a field dropped or altered on its way through the
// settings shows up.
Marker fullMarker()
{
    Marker m;
    // Characters that need care in JSON text: letters beyond ASCII, quotes, a backslash, a tab and
    // the control character 1, which JSON takes only in escaped form.
    m.name = QStringLiteral("Intro – Ünïcode \"quoted\" \\ back\ttab\x01");
    m.number = 7;
    // Above 4,294,967,295: a start cut to 32 bits on the way would come back as 705,032,704.
    m.startSamples = 5'000'000'000LL;
    m.smpteHours = 1;
    m.smpteMinutes = 2;
    m.smpteSeconds = 3;
    m.smpteFrames = 4;
    m.smpteSubframes = 50;
    m.bpm = QStringLiteral("120");
    m.key = QStringLiteral("Am");
    m.duration = QStringLiteral("185");
    m.labelFps = 25;
    m.sampleRate = 96000;
    return m;
}

// A field added to Marker belongs here and in fullMarker(); if it is left out here, its loss in
// the settings goes unnoticed.
bool sameMarker(const Marker& a, const Marker& b)
{
    return a.name == b.name && a.number == b.number && a.startSamples == b.startSamples
        && a.smpteHours == b.smpteHours && a.smpteMinutes == b.smpteMinutes
        && a.smpteSeconds == b.smpteSeconds && a.smpteFrames == b.smpteFrames
        && a.smpteSubframes == b.smpteSubframes && a.bpm == b.bpm && a.key == b.key
        && a.duration == b.duration && a.labelFps == b.labelFps && a.sampleRate == b.sampleRate;
}
} // namespace

// The Logic and Cubase marker stores: what they keep in the settings, what they
// make of stored values they did not write, and their timecode parameters.
class tst_MarkerStore : public QObject
{
    Q_OBJECT

    static void bothKinds()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("Logic") << QStringLiteral("logic");
        QTest::newRow("Cubase") << QStringLiteral("cubase");
    }

private slots:
    // Qt Test runs this before each data row too. The "no key" row of storedValues() writes
    // nothing and expects an empty store, so no list from an earlier row may be left.
    void init() { TestSettings::useProductStore(); }

    void everyFieldRoundTrips_data() { bothKinds(); }
    void everyFieldRoundTrips()
    {
        QFETCH(QString, kind);
        Marker second;
        second.name = QStringLiteral("Outro");
        second.number = 3;
        {
            // The block ends the store before the settings are read, because its destructor waits
            // for the write still under way.
            auto store = makeStore(kind);
            QSignalSpy changed(store.get(), &MarkerStore::markersChanged);
            store->setMarkers({ fullMarker(), second });
            // One signal for the whole list, not one for each marker.
            QCOMPARE(changed.size(), 1);
        }
        const QString text = QSettings().value(keyOf(kind)).toString();
        QVERIFY(text.startsWith(QLatin1Char('[')));
        QVERIFY(!text.contains(QLatin1Char('\n')));
        LogCapture log;
        auto reloaded = makeStore(kind);
        QCOMPARE(reloaded->getMarkerCount(), 2);
        QVERIFY(sameMarker(reloaded->getMarkers().at(0), fullMarker()));
        // Only name and number were set on this marker, so the defaults of its other fields have
        // to survive the trip as well.
        QVERIFY(sameMarker(reloaded->getMarkers().at(1), second));
        QCOMPARE(log.problemCount(), 0);
    }

    void clearStoresAnEmptyArray_data() { bothKinds(); }
    void clearStoresAnEmptyArray()
    {
        QFETCH(QString, kind);
        auto store = makeStore(kind);
        store->setMarkers({ fullMarker() });
        // Connected after setMarkers(), so that it counts the signal of clearMarkers() alone.
        QSignalSpy changed(store.get(), &MarkerStore::markersChanged);
        store->clearMarkers();
        QCOMPARE(changed.size(), 1);
        store->flushWrites();
        // The key stays, with an empty array as its value. A removed key would read back as empty
        // text and fail here.
        QCOMPARE(QSettings().value(keyOf(kind)).toString(), QStringLiteral("[]"));
        QCOMPARE(makeStore(kind)->getMarkerCount(), 0);
    }

    // The file write runs behind on a worker: of quick changes the last one
    // lands, a new store sees it at once, and it is on disk once the store is gone.
    void lastOfQuickChangesLands()
    {
        // The path is kept so that the file itself can be read at the end; QSettings could answer
        // from memory before anything is on disk.
        const QString fileName = QSettings().fileName();
        auto store = std::make_unique<LogicManager>();
        for (const char* name : { "First list", "Second list", "Last list" }) {
            Marker m;
            m.name = QString::fromLatin1(name);
            // The same marker twice is kept as two entries. The count of 2 also tells these lists
            // from the final one, which has a single marker.
            store->setMarkers({ m, m });
        }
        // Built while the first store is alive and without a flush, so the new list must be
        // visible before the file write is known to be done.
        LogicManager seenAtOnce;
        QCOMPARE(seenAtOnce.getMarkerCount(), 2);
        QCOMPARE(seenAtOnce.getMarkers().first().name, QStringLiteral("Last list"));
        Marker final;
        final.name = QStringLiteral("Final list");
        store->setMarkers({ final });
        // Without this the file could be read before the worker has written it.
        store.reset();
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray onDisk = file.readAll();
        QVERIFY(onDisk.contains("Final list"));
        QVERIFY(!onDisk.contains("Last list"));
    }

    // Outside input: loaded as far as valid, one warning for whatever was not.
    void storedValues_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("firstStart");
        QTest::addColumn<QList<int>>("numbers");
        QTest::addColumn<int>("warnings");
        // A null string stands for "write no key at all"; storedValues() tests for it with
        // isNull().
        QTest::newRow("no key") << QString() << 0 << qint64(0) << QList<int>() << 0;
        QTest::newRow("an object") << "{}" << 0 << qint64(0) << QList<int>() << 1;
        QTest::newRow("not JSON") << "markers: yes" << 0 << qint64(0) << QList<int>() << 1;
        // The two entries that are not objects are skipped with one warning between them. The
        // object is third in the array but gets number 1, so numbering counts the markers kept.
        QTest::newRow("mixed array") << "[1,\"two\",{\"name\":\"A\",\"startSamples\":480}]" << 1
                                     << qint64(480) << QList<int> { 1 } << 1;
        QTest::newRow("start 12.9") << "[{\"startSamples\":12.9}]" << 1 << qint64(12) << QList<int> { 1 }
                                    << 0;
        // Fractions are cut towards zero without a warning: -0.5 becomes 0, where rounding down
        // would give -1.
        QTest::newRow("start -0.5") << "[{\"startSamples\":-0.5}]" << 1 << qint64(0) << QList<int> { 1 } << 0;
        // Text is not converted even if it holds a number: the marker stays, its start falls back
        // to 0 and a warning is logged.
        QTest::newRow("start as text")
            << "[{\"startSamples\":\"480\"}]" << 1 << qint64(0) << QList<int> { 1 } << 1;
        QTest::newRow("start beyond 64 bits")
            << "[{\"startSamples\":1e300}]" << 1 << qint64(0) << QList<int> { 1 } << 1;
        // Four faulty fields in one marker still make a single warning, and the marker itself is
        // kept.
        QTest::newRow("fields of the wrong type")
            << "[{\"name\":5,\"smpteHours\":\"1\",\"bpm\":[],\"smpteFrames\":2.5}]" << 1 << qint64(0)
            << QList<int> { 1 } << 1;
        QTest::newRow("rates no file names")
            << "[{\"labelFps\":23,\"sampleRate\":-48000}]" << 1 << qint64(0) << QList<int> { 1 } << 1;
        QTest::newRow("without numbers: 1, 2, 3")
            << "[{},{},{}]" << 3 << qint64(0) << QList<int> { 1, 2, 3 } << 0;
        // A missing number comes from the marker's place in the list: the second one gets 2, not
        // 10 as the follower of 9.
        QTest::newRow("own numbers kept")
            << "[{\"number\":9},{},{\"number\":4}]" << 3 << qint64(0) << QList<int> { 9, 2, 4 } << 0;
    }
    void storedValues()
    {
        QFETCH(QString, stored);
        QFETCH(int, count);
        QFETCH(qint64, firstStart);
        QFETCH(QList<int>, numbers);
        QFETCH(int, warnings);
        if (!stored.isNull())
            QSettings().setValue(QString::fromLatin1(LogicManager::kSettingsKey), stored);
        // Must come before the store, since the list is loaded and its faults are logged in the
        // constructor.
        LogCapture log;
        LogicManager store;
        QCOMPARE(store.getMarkerCount(), count);
        QCOMPARE(log.problemCount(), warnings);
        QList<int> got;
        for (const Marker& m : store.getMarkers())
            got << m.number;
        QCOMPARE(got, numbers);
        // first() must not be called on an empty list, so rows with a count of 0 leave firstStart
        // unchecked.
        if (count > 0)
            QCOMPARE(store.getMarkers().first().startSamples, firstStart);
        // Loading writes nothing back: the bad value stays until the next change.
        QCOMPARE(QSettings().value(QString::fromLatin1(LogicManager::kSettingsKey)).toString(), stored);
    }

    void rateSetters_data()
    {
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("frameRate");
        QTest::addColumn<int>("keptSampleRate");
        QTest::addColumn<int>("keptFrameRate");
        QTest::addColumn<int>("warnings");
        QTest::addColumn<int>("infos");
        // A new store starts at 48000 and 30. Both calls are refused, each with its own warning,
        // and the starting values stay.
        QTest::newRow("zero and negative refused") << 0 << -25 << 48000 << 30 << 2 << 0;
        QTest::newRow("unchanged logs nothing") << 48000 << 30 << 48000 << 30 << 0 << 0;
        QTest::newRow("new rates") << 44100 << 25 << 44100 << 25 << 0 << 2;
    }
    void rateSetters()
    {
        QFETCH(int, sampleRate);
        QFETCH(int, frameRate);
        QFETCH(int, keptSampleRate);
        QFETCH(int, keptFrameRate);
        QFETCH(int, warnings);
        QFETCH(int, infos);
        CubaseManager store;
        LogCapture log;
        store.setSampleRate(sampleRate);
        store.setFrameRate(frameRate);
        QCOMPARE(store.getSampleRate(), keptSampleRate);
        QCOMPARE(store.getFrameRate(), keptFrameRate);
        QCOMPARE(log.problemCount(), warnings);
        // The category's messages of both levels are counted, so an info logged for a refused or
        // unchanged rate would fail here.
        QCOMPARE(log.messages(QStringLiteral("cubase.manager")).size(), warnings + infos);
    }

    void aListPastTheStoresShareOfTheSettingsKeepsWhatFits_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("nameLength");
        // A MIDI file or a copied table is outside input: its size is not ours to choose.
        QTest::newRow("Logic: an import of 10000 markers") << QStringLiteral("logic") << 10000 << 80;
        // Each name alone takes 2 MiB in UTF-8. If not even the first marker fits, the kept list
        // is empty, and the checks below still hold for it.
        QTest::newRow("Cubase: one name longer than the share")
            << QStringLiteral("cubase") << 3 << 1024 * 1024;
    }

    // The settings file is set aside whole past its bound, taking every
    // setting with it: a store keeps its first markers within its share of
    // the file, says so, and still holds them all for the run.
    void aListPastTheStoresShareOfTheSettingsKeepsWhatFits()
    {
        QFETCH(QString, kind);
        QFETCH(int, count);
        QFETCH(int, nameLength);
        QList<Marker> markers;
        for (int i = 0; i < count; ++i) {
            Marker m = fullMarker();
            // The letter takes two bytes in UTF-8, so a limit counted in characters would let too
            // much through: 80 letters are 160 bytes, and 10000 such names at least 1,600,000. The
            // number at the end tells the markers apart.
            m.name = QString(nameLength, QChar(u'ä')) + QString::number(i);
            m.number = i + 1;
            markers.append(m);
        }
        LogCapture log;
        {
            auto store = makeStore(kind);
            store->setMarkers(markers);
            // The limit applies to what is stored; the list in memory stays complete.
            QCOMPARE(store->getMarkerCount(), count);
            store->flushWrites();
        }
        const QByteArray stored = QSettings().value(keyOf(kind)).toString().toUtf8();
        QVERIFY2(stored.size() <= MarkerStore::kMaxStoredBytes, qPrintable(QString::number(stored.size())));
        const QList<Marker> kept = MarkerListCodec::decode(stored).markers;
        QVERIFY(kept.size() < count);
        // The most that fit: one more would not have.
        QVERIFY(
            MarkerListCodec::encode(markers.mid(0, kept.size() + 1)).size() > MarkerStore::kMaxStoredBytes);
        // What is kept is an unbroken run from the start of the list, with no marker shortened to
        // make it fit.
        for (int i = 0; i < kept.size(); ++i)
            QVERIFY(sameMarker(kept.at(i), markers.at(i)));
        QVERIFY(log.contains(QtWarningMsg,
            QStringLiteral("Only the first %1 of %2 markers fit the settings").arg(kept.size()).arg(count)));
        // A later store gets only the markers that were kept; the rest lived no longer than the
        // store that held them.
        QCOMPARE(makeStore(kind)->getMarkerCount(), int(kept.size()));
    }

    void offsetIsStoredUnchecked()
    {
        CubaseManager store;
        // 99 is no valid minute count, yet it is neither refused nor carried over into the hours.
        store.setSMPTEOffset(1, 99, 3, 4);
        QCOMPARE(store.getSMPTEOffsetHours(), 1);
        QCOMPARE(store.getSMPTEOffsetMinutes(), 99);
        QCOMPARE(store.getSMPTEOffsetSeconds(), 3);
        QCOMPARE(store.getSMPTEOffsetFrames(), 4);
        // Never persisted: a new store starts again at no offset.
        QCOMPARE(CubaseManager().getSMPTEOffsetMinutes(), 0);
    }
};

// The Q_OBJECT class is declared in this source file, so its moc output has to be included below.
QTEST_MAIN(tst_MarkerStore)
#include "tst_MarkerStore.moc"
