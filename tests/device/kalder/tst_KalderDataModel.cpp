/*
 * Tests the data model that keeps a configuration, a setlist database and 216 pads together, loads
 * and saves them as JSON or as a device image, and tracks unsaved edits in a dirty flag. The
 * embedded default document is the main fixture: defaultPad states what each pad in it should
 * hold, and spoil damages it to see what a load still accepts. Most tests follow one pattern:
 * bring the model into a known clean or dirty state, act, then check the flag, the signal counts
 * and the records. sameRecords is the measure of equality for round trips, clones and failed
 * loads.
 */
#include "device/kalder/KalderDataModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {
// Compares the three records by value, not by address. The version and the dirty flag are left
// out, so a clean and a dirty model can count as the same.
bool sameRecords(const KalderDataModel& a, const KalderDataModel& b)
{
    return *a.config() == *b.config() && *a.setlists() == *b.setlists() && *a.buttons() == *b.buttons();
}

// A file that cannot be opened gives an empty string, which defaultDocumentMatchesItsTable reports
// as a failure before it goes on.
QString defaultDocumentText()
{
    QFile file(KalderDataModel::DefaultDocumentPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The pad table of the embedded default document, by mode and position.
struct DefaultPad
{
    QString name;
    int ledColor;
    int channel;
    QList<int> events;
};

// Splits the index as the pads do and looks up the expected content. Index 52 is mode 1, bank 1,
// position 7, so it gives ENCCW, colour 0, channel 15 and events[1][5], which is 25, 0, 0, 0, 7.
DefaultPad defaultPad(int index)
{
    // Indexed by mode and then by position - 2, as positions 0 and 1 are answered without the
    // table. The five numbers stand in the order that eventsOf returns: short, double, long, long
    // release, alternative.
    static const QList<QList<QList<int>>> events {
        { { 4, 0, 0, 0, 0 }, { 8, 12, 10, 11, 0 }, { 13, 0, 15, 16, 0 }, { 6, 7, 0, 0, 0 }, { 4, 0, 0, 0, 6 },
            { 13, 0, 0, 0, 7 }, { 8, 0, 0, 0, 8 } },
        { { 17, 0, 0, 0, 0 }, { 20, 24, 22, 23, 0 }, { 25, 0, 27, 28, 0 }, { 19, 0, 0, 0, 0 },
            { 17, 0, 0, 0, 6 }, { 25, 0, 0, 0, 7 }, { 20, 0, 0, 0, 8 } },
        { { 29, 0, 0, 0, 0 }, { 32, 36, 34, 35, 0 }, { 37, 0, 39, 40, 0 }, { 31, 0, 0, 0, 0 },
            { 29, 0, 0, 0, 6 }, { 37, 0, 0, 0, 7 }, { 32, 0, 0, 0, 8 } },
        { { 41, 0, 0, 0, 0 }, { 45, 49, 47, 48, 0 }, { 50, 0, 52, 53, 0 }, { 43, 44, 0, 0, 0 },
            { 41, 0, 0, 0, 6 }, { 50, 0, 0, 0, 7 }, { 45, 0, 0, 0, 8 } },
        { { 55, 0, 0, 0, 0 }, { 57, 0, 58, 59, 0 }, { 60, 0, 61, 62, 0 }, { 56, 0, 0, 0, 0 },
            { 54, 0, 0, 0, 6 }, { 60, 0, 0, 0, 7 }, { 57, 0, 0, 0, 8 } },
        { { 64, 0, 0, 0, 0 }, { 66, 0, 0, 0, 0 }, { 67, 0, 0, 0, 0 }, { 65, 68, 0, 0, 0 }, { 64, 0, 0, 0, 6 },
            { 67, 0, 0, 0, 7 }, { 66, 0, 0, 0, 8 } },
    };
    // Indexed by bank and then by position - 2, with four entries for positions 2 to 5. The
    // colours do not depend on the mode.
    static const QList<QList<int>> padColours { { 2, 7, 7, 1 }, { 5, 7, 7, 4 }, { 0, 7, 7, 6 },
        { 7, 7, 7, 7 } };
    const int mode = index / 36;
    const int bank = index % 36 / 9;
    const int position = index % 9;
    if (position == 0)
        return { "MENU", 7, 0, { 4, 0, 0, 0, 4 } };
    if (position == 1)
        return { "BACK", 7, 0, { 1, 0, 3, 0, 5 } };
    // The knob and the encoders are the same in all banks of a mode. This test must come before
    // the one for bank > 0: index 15 is bank 1, position 6, and would otherwise read entry 4 of a
    // colour row that ends at 3.
    if (position >= 6)
        return { QStringList { "KNOB", "ENCCW", "ECCCW" }.at(position - 6), 0, 15,
            events[mode][position - 2] };
    // Outside the first bank, positions 2 to 5 have no events and just a colour. Index 11 is bank
    // 1, position 2 and gets colour 5.
    if (bank > 0)
        return { "-", padColours[bank][position - 2], 15, { 0, 0, 0, 0, 0 } };
    QString name = QStringList { "PLAY", "PREV", "NEXT", "STOP" }.at(position - 2);
    // Only index 185, which is 5 * 36 + 5, gets here, since higher banks have already returned.
    if (mode == 5 && position == 5)
        name = "PAUSE";
    return { name, padColours[0][position - 2], 15, events[mode][position - 2] };
}

// The order has to match the rows of the events table in defaultPad, as the lists are compared
// element by element.
QList<int> eventsOf(const ButtonEvent* e)
{
    return { e->shortPress(), e->doublePress(), e->longPress(), e->longRelease(), e->alternativeFunction() };
}

// Flattens a message to note, channel, value, cc, active, with active as 0 or 1, so that one
// comparison covers the whole message.
QList<int> messageOf(const MidiMessage* m)
{
    return { m->note(), m->channel(), m->value(), int(m->cc()), m->active() };
}
// Replaces every step-th leaf of a document with a value of a wrong type or range.
QJsonValue spoil(const QJsonValue& value, int step, int& leaf)
{
    // Mixes wrong types with numbers that are negative, fractional or too large: 300 does not fit
    // a byte, 65536 does not fit 16 bits and 4294967296 does not fit 32.
    static const QList<QJsonValue> bad { true, -1, 1e12, 2.5, QStringLiteral("x"), QJsonValue(), QJsonArray(),
        QJsonObject(), 300, 65536, qint64(4294967296), false, 128, 76 };
    // Containers are copied, changed and returned, and are not counted as leaves themselves. The
    // root therefore stays an object, which the caller relies on when it calls toObject on the
    // result.
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = spoil(it.value(), step, leaf);
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            array[i] = spoil(array.at(i), step, leaf);
        return array;
    }
    // The counter is shared by the whole recursion, so leaves are numbered from 1 across the
    // document. With step 3, leaf 3 becomes bad[1], which is -1, and leaf 42 becomes bad[14 % 14],
    // which is true. The damage is the same on each run.
    ++leaf;
    return leaf % step == 0 ? bad.at((leaf / step) % bad.size()) : value;
}
} // namespace

class tst_KalderDataModel : public QObject
{
    Q_OBJECT
private slots:
    // A new model already has its 216 pads and a configuration, and building them must not leave
    // it dirty.
    void construction()
    {
        KalderDataModel model;
        QVERIFY(!model.isDirty());
        QCOMPARE(model.version(), QStringLiteral("1.0.0"));
        QCOMPARE(model.config()->parent(), &model);
        QCOMPARE(model.buttons()->buttons().size(), 216);
        QCOMPARE(model.setlists()->count(), 0);
    }

    void defaultDocumentMatchesItsTable()
    {
        const QString text = defaultDocumentText();
        QVERIFY(!text.isEmpty());
        KalderDataModel model;
        QVERIFY(model.loadFromJsonString(text));
        QVERIFY(!model.isDirty());

        const DeviceConfiguration* config = model.config();
        QCOMPARE(config->bankLockNumber(), uchar(3));
        QCOMPARE(config->brightness(), uchar(100));
        // Apart from the bank lock number, the document must hold the defaults of a new
        // DeviceConfiguration, so changing one of those defaults breaks this test too.
        DeviceConfiguration expectedConfig;
        expectedConfig.setBankLockNumber(3);
        QVERIFY(*config == expectedConfig);
        QCOMPARE(model.setlists()->count(), 0);

        for (int index = 0; index < 216; ++index) {
            const KalderButton* button = model.buttons()->getButton(index);
            const DefaultPad pad = defaultPad(index);
            QCOMPARE(button->index(), index);
            // Checks the stored index against the parts derived from it, which catches a pad that
            // sits in the wrong slot.
            QCOMPARE(button->index(), button->mode() * 36 + button->bank() * 9 + button->button());
            QCOMPARE(button->name(), pad.name);
            QCOMPARE(int(button->ledColor()), pad.ledColor);
            QCOMPARE(eventsOf(button->btnEvent()), pad.events);
            // The trigger of index 72, the first pad of mode 2, is the one exception in the
            // document: note 6 on channel 3. The other triggers have note 0 and the channel of
            // their pad.
            const QList<int> trigger
                = index == 72 ? QList<int> { 6, 3, 0, 9, 0 } : QList<int> { 0, pad.channel, 0, 9, 0 };
            QCOMPARE(messageOf(button->midiTrigger()), trigger);
            for (const MidiMessage* note : button->midiNotes())
                QCOMPARE(messageOf(note), (QList<int> { 0, pad.channel, 0, 9, 0 }));
        }
        QStringList errors;
        QVERIFY(model.validate(errors));
        QVERIFY(errors.isEmpty());
        // The embedded file is in the layout the model writes, with nothing left unread.
        QCOMPARE(model.toJsonString(), text);
    }

    void defaultDocumentSavesAndLoadsBackEqual()
    {
        QTemporaryDir dir;
        KalderDataModel model;
        QVERIFY(model.loadFromJson(KalderDataModel::DefaultDocumentPath));
        // Loading leaves the model clean, so it is made dirty by hand. Otherwise the check after
        // saving would pass even if saving did not clear the flag.
        model.markDirty();
        const QString path = dir.filePath("model.json");
        QVERIFY(model.saveToJson(path));
        QVERIFY(!model.isDirty());
        KalderDataModel again;
        QSignalSpy loaded(&again, &KalderDataModel::dataLoaded);
        QVERIFY(again.loadFromJson(path));
        QCOMPARE(loaded.count(), 1);
        QVERIFY(sameRecords(again, model));
        // Guards the line above: if sameRecords were true for everything, this would fail.
        QVERIFY(!sameRecords(again, KalderDataModel()));
    }

    // The parse error rows give just the start of the message, since the rest comes from the
    // parser. An array parses and is turned down for its root, while a bare number is expected to
    // fail as a parse error.
    void loadFailuresChangeNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("array root") << "[]"
                                    << "JSON root is not an object";
        QTest::newRow("number root") << "5"
                                     << "JSON parse error: ";
        QTest::newRow("empty") << ""
                               << "JSON parse error: ";
        QTest::newRow("unterminated") << "{"
                                      << "JSON parse error: ";
        QTest::newRow("trailing garbage") << R"({"buttons": []} x)"
                                          << "JSON parse error: ";
    }

    void loadFailuresChangeNothing()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        KalderDataModel model;
        // The theme serves two purposes: it makes the model dirty and leaves a value that a load
        // touching the records would overwrite.
        model.config()->setTheme(1);
        QVERIFY(model.isDirty());
        QSignalSpy errors(&model, &KalderDataModel::loadError);
        QSignalSpy dirty(&model, &KalderDataModel::isDirtyChanged);
        QVERIFY(!model.loadFromJsonString(text));
        QCOMPARE(errors.count(), 1);
        const QString message = errors.at(0).at(0).toString();
        QVERIFY2(message.startsWith(error) && message.size() >= error.size(), qPrintable(message));
        // A failed load must not reset the flag, or unsaved edits would look saved.
        QCOMPARE(dirty.count(), 0);
        QVERIFY(model.isDirty());
        QCOMPARE(model.config()->theme(), uchar(1));
    }

    void loadMissingFile()
    {
        KalderDataModel model;
        QSignalSpy errors(&model, &KalderDataModel::loadError);
        QVERIFY(!model.loadFromJson("/nonexistent/model.json"));
        QCOMPARE(
            errors.at(0).at(0).toString(), QStringLiteral("Failed to open file: /nonexistent/model.json"));
    }

    // One model goes through a series of loads, and later checks depend on what earlier ones left
    // behind, so the order of the steps matters.
    void partialDocuments()
    {
        KalderDataModel model;
        // Leaves a mark in each of the three records, so that a later load that touches one can be
        // noticed.
        model.setlists()->addSetlist(model.setlists()->createSetlist("Keep", 0));
        model.buttons()->getButton(20)->setName("KEEP");
        model.config()->setBrightness(10);
        QSignalSpy loaded(&model, &KalderDataModel::dataLoaded);

        // {}: nothing changes, the model is clean.
        QVERIFY(model.loadFromJsonString("{}"));
        QCOMPARE(loaded.count(), 1);
        // The edits above made the model dirty. A successful load cleans it even when the document
        // had nothing to read.
        QVERIFY(!model.isDirty());
        QCOMPARE(model.setlists()->count(), 1);
        QCOMPARE(model.buttons()->getButton(20)->name(), QStringLiteral("KEEP"));
        QCOMPARE(model.config()->brightness(), uchar(10));

        // Mistyped buttons and config are left alone; a version of any kind loads.
        QVERIFY(model.loadFromJsonString(R"({"version":3,"buttons":{},"config":[]})"));
        QCOMPARE(model.buttons()->getButton(20)->name(), QStringLiteral("KEEP"));
        QCOMPARE(model.config()->brightness(), uchar(10));

        // "config" with theme only puts every other parameter back to its default.
        QVERIFY(model.loadFromJsonString(R"({"config":{"theme":1}})"));
        QCOMPARE(model.config()->theme(), uchar(1));
        // Brightness was 10 until here. A config object is read as a whole, so a key it lacks goes
        // back to its default, while a missing or mistyped config leaves the record alone.
        QCOMPARE(model.config()->brightness(), uchar(100));

        // Ten button entries change pads 0 to 9 only; entries past 216 are ignored.
        QJsonArray ten;
        for (int i = 0; i < 10; ++i)
            ten.append(QJsonObject { { "index", i }, { "name", "N" } });
        QVERIFY(model.loadFromJsonString(QJsonDocument(QJsonObject { { "buttons", ten } }).toJson()));
        QCOMPARE(model.buttons()->getButton(9)->name(), QStringLiteral("N"));
        // 10 % 9 is 1, a position whose default name is BACK, which shows that pad 10 was not
        // touched.
        QCOMPARE(model.buttons()->getButton(10)->name(), QStringLiteral("BACK"));
        QJsonArray many;
        for (int i = 0; i < 300; ++i)
            many.append(QJsonObject { { "index", i }, { "name", "M" } });
        QVERIFY(model.loadFromJsonString(QJsonDocument(QJsonObject { { "buttons", many } }).toJson()));
        QCOMPARE(model.buttons()->buttons().size(), 216);
        QCOMPARE(model.buttons()->getButton(215)->name(), QStringLiteral("M"));

        // A "setLists" of a wrong type empties the database.
        QCOMPARE(model.setlists()->count(), 1);
        QVERIFY(model.loadFromJsonString(R"({"setLists":null})"));
        QCOMPARE(model.setlists()->count(), 0);
        // The database is filled again so that the next load has something to empty. The edit also
        // makes the model dirty, which gives the last check its meaning.
        model.setlists()->addSetlist(model.setlists()->createSetlist("Again", 0));
        QVERIFY(model.loadFromJsonString(R"({"setLists":7})"));
        QCOMPARE(model.setlists()->count(), 0);
        QVERIFY(!model.isDirty());
    }

    // Step 1 damages every leaf. Larger steps leave more neighbours intact, so the reader gets
    // further into an entry before it meets a bad value.
    void spoiledDocumentsLoadWhatTheyCan_data()
    {
        QTest::addColumn<int>("step");
        for (const int step : { 1, 2, 3, 5, 7, 11, 13 })
            QTest::newRow(qPrintable(QStringLiteral("every %1").arg(step))) << step;
    }

    void spoiledDocumentsLoadWhatTheyCan()
    {
        QFETCH(int, step);
        QJsonObject root = QJsonDocument::fromJson(defaultDocumentText().toUtf8()).object();
        // Ten setlists of 125 tracks exceed the limits of 8 and 120 checked below, so the load
        // also has to cut the surplus.
        QJsonArray setlists;
        for (int s = 0; s < 10; ++s) {
            QJsonArray tracks;
            for (int t = 0; t < 125; ++t)
                tracks.append(QJsonObject {
                    { "name", "T" }, { "bpm", 120 }, { "length", 60 }, { "key", "C" }, { "note", 1 } });
            setlists.append(QJsonObject { { "name", "S" }, { "type", 1 }, { "tracks", tracks } });
        }
        // insert replaces the setLists value that the default document may have, so the damage
        // falls on this large database.
        root.insert("setLists", QJsonObject { { "setList", setlists } });
        int leaf = 0;
        const QByteArray text = QJsonDocument(spoil(root, step, leaf).toObject()).toJson();

        // Thousands of refusals are logged; this test checks what is kept, not each line.
        QLoggingCategory::setFilterRules(QStringLiteral("device.kalder.model.warning=false"));
        KalderDataModel model;
        // The result is kept and checked after the log filter is lifted. A failing QVERIFY returns
        // at once and would leave the warnings off for the tests that follow.
        const bool loaded = model.loadFromJsonString(QString::fromUtf8(text));
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(loaded);
        // Whatever the document held, refused values must not get into the records, so the model
        // has to validate.
        QVERIFY(model.validate());
        QVERIFY(model.setlists()->count() <= 8);
        // The limit applies to each setlist by itself, not to the tracks of the database together.
        for (const KalderSetlist* setlist : model.setlists()->setlists())
            QVERIFY(setlist->trackCount() <= 120);
        // The index values in the document were damaged as well, yet a pad must stay at the place
        // it has in the list.
        for (int i = 0; i < 216; ++i)
            QCOMPARE(model.buttons()->getButton(i)->index(), i);
        // What survives must be stable: writing it out and reading it back changes nothing.
        KalderDataModel again;
        QVERIFY(again.loadFromJsonString(model.toJsonString()));
        QVERIFY(sameRecords(again, model));
    }

    // Save errors are sent through loadError, the same signal that loading uses. The flag stays
    // set because nothing was stored.
    void saveFailuresReportAndStayDirty()
    {
        KalderDataModel model;
        model.markDirty();
        QSignalSpy errors(&model, &KalderDataModel::loadError);
        const QString path = QStringLiteral("/nonexistent-folder/x/model.json");
        QVERIFY(!model.saveToJson(path));
        QCOMPARE(errors.at(0).at(0).toString(), "Failed to open file for writing: " + path);
        QVERIFY(model.isDirty());
    }

    void failedWriteIsAFailureAndKeepsTheOldFile()
    {
#ifdef Q_OS_UNIX
        QTemporaryDir dir;
        const QString path = dir.filePath("model.json");
        {
            // The inner scope flushes and closes the file before the model writes to the same
            // path.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("previous");
        }
        KalderDataModel model;
        model.markDirty();
        QSignalSpy errors(&model, &KalderDataModel::loadError);
        // A file size limit far below the document makes the write itself fail.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the
        // process. The old handler and the old limit are kept so that both can be put back.
        rlimit previous {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit small = previous;
        // Just the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again without special rights.
        small.rlim_cur = 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is stored and checked once limit and handler are restored. Both apply to the
        // whole process, and a QVERIFY that failed in between would leave them in force for later
        // tests.
        const bool saved = model.saveToJson(path);
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!saved);
        QVERIFY(model.isDirty());
        QCOMPARE(errors.count(), 1);
        QVERIFY(errors.at(0).at(0).toString().startsWith("Failed to write file: " + path));
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        // The earlier content must survive in full, so a save may not truncate or overwrite the
        // target before the new document has been written completely.
        QCOMPARE(old.readAll(), QByteArray("previous"));
#else
        QSKIP("needs a file size limit");
#endif
    }

    // The list passed in is added to, not cleared, so a caller can collect errors from several
    // checks. A valid model adds no entry and sends no validationFailed.
    void validateKeepsEarlierEntries()
    {
        KalderDataModel model;
        QSignalSpy failed(&model, &KalderDataModel::validationFailed);
        QStringList errors { "earlier" };
        QVERIFY(model.validate(errors));
        QCOMPARE(errors, QStringList { "earlier" });
        QVERIFY(model.validate());
        QCOMPARE(failed.count(), 0);
    }

    // Which edits make a clean model dirty.
    void dirtyTracking_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("dirty");
        // The names are Qt property names that dirtyTracking looks up at run time, so they have to
        // match the declarations exactly. The first six mark the model dirty; the others can be
        // written without doing so.
        const QList<QPair<const char*, bool>> configEdits {
            { "theme", true },
            { "brightness", true },
            { "altDisplay", true },
            { "kalmode", true },
            { "setlist", true },
            { "bankIndex", true },
            { "modeOffset", false },
            { "midiInActive", false },
            { "hardwareVersion", false },
            { "serialNumber", false },
            { "dateCode", false },
            { "bankLock", false },
            { "bankLockNumber", false },
            { "loopOnBeat", false },
            { "showTrackNumber", false },
            { "errorOnDuplicate", false },
        };
        for (const auto& [property, dirty] : configEdits)
            QTest::newRow(property) << QString::fromLatin1(property) << dirty;
        QTest::newRow("loopCreate") << "loopCreate" << false;
        // The first text is just the label of the row. The second, brightness 101, selects the
        // branch in dirtyTracking, and the two need not agree.
        QTest::newRow("refused brightness") << "brightness 101" << false;
        QTest::newRow("add setlist") << "add setlist" << true;
        QTest::newRow("select setlist") << "select setlist" << true;
        QTest::newRow("select track") << "select track" << true;
        QTest::newRow("track bpm") << "track bpm" << true;
        QTest::newRow("pad note") << "pad note" << true;
        // Pad 0 is already called MENU, so setting that name again is not a change.
        QTest::newRow("pad same name") << "pad same name" << false;
    }

    void dirtyTracking()
    {
        QFETCH(QString, edit);
        QFETCH(bool, dirty);
        KalderDataModel model;
        KalderSetlist* setlist = model.setlists()->createSetlist("S", 0);
        setlist->addDefaultTrack();
        model.setlists()->addSetlist(setlist);
        // Adding the setlist made the model dirty. Cleaning it before the spy is created makes the
        // edit under test the first one that counts.
        model.markClean();
        QSignalSpy dirtyChanged(&model, &KalderDataModel::isDirtyChanged);
        DeviceConfiguration* config = model.config();
        // loopCreate takes a nested list, so it cannot use the generic branch at the end, which
        // writes true or 1.
        if (edit == "loopCreate")
            config->setLoopCreate(QVariantList(4, QVariant(QVariantList { 1, 1, 1 })));
        else if (edit == "brightness 101")
            config->setBrightness(101);
        else if (edit == "add setlist")
            model.setlists()->addSetlist(model.setlists()->createSetlist("T", 1));
        else if (edit == "select setlist")
            model.setlists()->setSelectedSetlist(7);
        else if (edit == "select track")
            model.setlists()->setSelectedTrack(5);
        else if (edit == "track bpm")
            setlist->getTrack(0)->setBpm(130);
        else if (edit == "pad note")
            model.buttons()->getButton(200)->midiNotes().at(0)->setNote(1);
        else if (edit == "pad same name")
            model.buttons()->getButton(0)->setName("MENU");
        else {
            const QMetaProperty property
                = config->metaObject()->property(config->metaObject()->indexOfProperty(edit.toLatin1()));
            // A misspelled row name ends here instead of passing as an edit that changed nothing.
            QVERIFY(property.isValid());
            // Bool properties get true and the rest get 1, which is then converted to the
            // property's own type, so one branch serves all the plain rows.
            QVariant value
                = property.metaType() == QMetaType::fromType<bool>() ? QVariant(true) : QVariant(1);
            QVERIFY(value.convert(property.metaType()));
            QVERIFY(property.write(config, value));
        }
        QCOMPARE(model.isDirty(), dirty);
        QCOMPARE(dirtyChanged.count(), dirty ? 1 : 0);
        // A second tracked change of a dirty model sends nothing more.
        config->setBrightness(55);
        // Works for both kinds of row. If the edit made the model dirty, the count was 1 and stays
        // there; if not, this brightness is the first tracked change and takes it from 0 to 1.
        QCOMPARE(dirtyChanged.count(), 1);
    }

    // Of the four calls, the first markClean and the second markDirty meet a model already in that
    // state and are silent, which leaves two signals.
    void markCleanAndDirtyFireOnRealChanges()
    {
        KalderDataModel model;
        QSignalSpy spy(&model, &KalderDataModel::isDirtyChanged);
        model.markClean();
        model.markDirty();
        model.markDirty();
        model.markClean();
        QCOMPARE(spy.count(), 2);
    }

    // reset destroys the records and creates new ones, so pointers taken from config() or
    // buttons() before the call must not be used after it. The QPointers turn null when their
    // objects are destroyed, and no event loop runs here, so that has to happen before reset
    // returns.
    void resetReplacesTheRecords()
    {
        KalderDataModel model;
        const QPointer<DeviceConfiguration> config = model.config();
        const QPointer<ButtonConfiguration> buttons = model.buttons();
        model.config()->setTheme(1);
        QSignalSpy loaded(&model, &KalderDataModel::dataLoaded);
        model.reset();
        QVERIFY(config.isNull());
        QVERIFY(buttons.isNull());
        QVERIFY(!model.isDirty());
        QCOMPARE(loaded.count(), 1);
        QVERIFY(sameRecords(model, KalderDataModel()));
        // The new records have to be connected to the dirty flag again. Without that, edits after
        // a reset would go unnoticed.
        model.config()->setTheme(1);
        QVERIFY(model.isDirty());
    }

    void cloneIsIndependent()
    {
        QObject owner;
        KalderDataModel model;
        QVERIFY(model.loadFromJson(KalderDataModel::DefaultDocumentPath));
        model.setlists()->addSetlist(model.setlists()->createSetlist("Live", 2));
        // The added setlist makes the original dirty, so the next checks can show that a clone
        // takes over the flag along with the records.
        QVERIFY(model.isDirty());
        KalderDataModel* copy = model.clone(&owner);
        QCOMPARE(copy->parent(), &owner);
        QVERIFY(copy->isDirty());
        QVERIFY(sameRecords(*copy, model));
        QVERIFY(copy->config() != model.config());
        QCOMPARE(copy->buttons()->parent(), copy);
        // The clone is cleaned first, so the edit that follows proves that its own records drive
        // its own flag.
        copy->markClean();
        copy->buttons()->getButton(3)->setName("X");
        QVERIFY(copy->isDirty());
        QCOMPARE(model.buttons()->getButton(3)->name(), QStringLiteral("PREV"));
    }

    // The three copy calls are made one after another on the same target, and after the last one
    // it must equal the source in every record.
    void copyingOneRecord()
    {
        KalderDataModel source;
        source.buttons()->getButton(1)->setName("COPY");
        source.setlists()->addSetlist(source.setlists()->createSetlist("Copied", 3));
        // Mode offset is one of the properties that do not mark a model dirty, which is why the
        // target is still clean after copyConfigFrom.
        source.config()->setModeOffset(9);

        KalderDataModel target;
        const DeviceConfiguration* config = target.config();
        target.copyConfigFrom(&source);
        // The configuration is copied into the existing object, so pointers to it stay valid, in
        // contrast to reset.
        QCOMPARE(target.config(), config);
        QCOMPARE(target.config()->modeOffset(), uchar(9));
        QVERIFY(!target.isDirty());

        target.copyButtonsFrom(&source);
        QCOMPARE(target.buttons()->getButton(1)->name(), QStringLiteral("COPY"));
        QVERIFY(target.isDirty());
        target.markClean();
        target.copySetlistsFrom(&source);
        QVERIFY(*target.setlists() == *source.setlists());
        QVERIFY(target.isDirty());
        QVERIFY(sameRecords(target, source));

        // A null source is accepted and changes nothing.
        target.copyButtonsFrom(nullptr);
        target.copySetlistsFrom(nullptr);
        target.copyConfigFrom(nullptr);
        QVERIFY(sameRecords(target, source));
    }

    void deviceImage()
    {
        KalderDataModel model;
        QVERIFY(model.loadFromJson(KalderDataModel::DefaultDocumentPath));
        KalderSetlist* setlist = model.setlists()->createSetlist("Tour", 1);
        setlist->addDefaultTrack();
        model.setlists()->addSetlist(setlist);
        model.config()->setSerialNumber(123456);
        const QByteArray image = model.toDeviceFormat();
        // The image is the configuration, the setlists and the pads, one after the other. The last
        // part is 216 pads of 37 bytes, which is 7992.
        QCOMPARE(image.size(), 32 + 29883 + 7992);
        // 123456 is 0x0001e240, stored in four bytes from offset 8 with the lowest byte first.
        QCOMPARE(image.mid(8, 4), QByteArray::fromHex("40e20100"));
        QCOMPARE(image.mid(32, 1), QByteArray::fromHex("01"));
        // The pads start right after the setlists, and a pad block begins with its name.
        QCOMPARE(image.mid(32 + 29883, 4), QByteArray("MENU"));

        KalderDataModel read;
        // Makes the model dirty so that the later check can show that loading an image cleans it.
        read.markDirty();
        QSignalSpy loaded(&read, &KalderDataModel::dataLoaded);
        QVERIFY(read.loadFromDevice(image));
        QCOMPARE(loaded.count(), 1);
        QVERIFY(!read.isDirty());
        QVERIFY(sameRecords(read, model));
    }

    // The sizes end at the seams between the parts: 0 bytes fail on the configuration, 32 hold it
    // but no setlists, and the last is one byte short of the full image.
    void shortDeviceImageChangesNothing_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << 0 << "Failed to parse device configuration from binary data";
        QTest::newRow("config only") << 32 << "Failed to parse setlist database from binary data";
        QTest::newRow("one byte short")
            << 32 + 29883 + 7991 << "Failed to parse button configuration from binary data";
    }

    void shortDeviceImageChangesNothing()
    {
        QFETCH(int, size);
        QFETCH(QString, error);
        KalderDataModel source;
        // The source differs from a new model in its theme and setlists, so a load that applied
        // the first parts before failing on a later one would be caught by sameRecords at the end.
        source.config()->setTheme(1);
        source.setlists()->addSetlist(source.setlists()->createSetlist("S", 0));
        const QByteArray image = source.toDeviceFormat().left(size);

        KalderDataModel model;
        QSignalSpy errors(&model, &KalderDataModel::loadError);
        QSignalSpy dirty(&model, &KalderDataModel::isDirtyChanged);
        QVERIFY(!model.loadFromDevice(image));
        QCOMPARE(errors.at(0).at(0).toString(), error);
        // The image must be read to its end before a record is replaced, so a refused one leaves
        // the flag as silent as the records.
        QCOMPARE(dirty.count(), 0);
        QVERIFY(sameRecords(model, KalderDataModel()));
    }
};

// No GUI is needed, so a QCoreApplication is enough, and the tests can run without a display.
QTEST_GUILESS_MAIN(tst_KalderDataModel)
#include "tst_KalderDataModel.moc"
