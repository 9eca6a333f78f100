#include "config/KalderManager.h"
#include "config/TestKalderHost.h"
#include "device/kalder/KalderDataModel.h"
#include "support/logging/LogCapture.h"
#include "support/protocol/ManualTimeSource.h"
#include "support/service/FakeDeviceService.h"
#include "support/service/TestSettings.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kUnit = QStringLiteral("usb:KLD-0001");

// A manager without a device service on a virtual clock, with a unit selected
// so its state is apart from the offline one.
struct Fixture
{
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    KalderManager manager { nullptr };

    explicit Fixture(const QString& selected = kUnit)
    {
        manager.setTimeSource(clock);
        manager.setConfigSelectedDeviceId(selected);
    }
    DeviceDataState* state() { return manager.ensureDeviceState(manager.configSelectedDeviceId()); }
    KalderDataModel* real() { return state()->realModel; }
    KalderDataModel* cached() { return state()->cachedModel; }

    void button(int index, const QVariantMap& data)
    {
        QVERIFY(QMetaObject::invokeMethod(
            &manager, "onButtonConfigurationReceived", Q_ARG(int, index), Q_ARG(QVariantMap, data)));
    }
    void parameters(const QVariantMap& data)
    {
        QVERIFY(QMetaObject::invokeMethod(&manager, "onParametersReceived", Q_ARG(QVariantMap, data)));
    }
    void setlistInfo(const QVariantList& entries)
    {
        const QVariantMap info { { "setlistCount", entries.size() }, { "setlists", entries } };
        QVERIFY(QMetaObject::invokeMethod(&manager, "onSetlistInfoReceived", Q_ARG(QVariantMap, info)));
    }
    void track(int index, const QVariantMap& data)
    {
        QVERIFY(QMetaObject::invokeMethod(
            &manager, "onSetlistTrackReceived", Q_ARG(int, index), Q_ARG(QVariantMap, data)));
    }
    void snapshot(const QVariantMap& data)
    {
        QVERIFY(QMetaObject::invokeMethod(&manager, "onDataModelSnapshotReceived", Q_ARG(QVariantMap, data)));
    }
    void snapshotOf(const KalderDataModel& unit) { snapshot({ { "json", unit.toJsonString() } }); }

    // A unit's content as a read brings it record by record.
    void unitParameters(const KalderDataModel& unit)
    {
        parameters(
            { { "theme", int(unit.config()->theme()) }, { "brightness", int(unit.config()->brightness()) } });
    }
    void unitPads(const KalderDataModel& unit, int first, int end)
    {
        for (int i = first; i < end; ++i)
            button(i, { { "name", unit.buttons()->getButton(i)->name() } });
    }
    void unitSetlists(const KalderDataModel& unit)
    {
        QVariantList entries;
        for (int k = 0; k < unit.setlists()->count(); ++k) {
            const KalderSetlist* s = unit.setlists()->getSetlist(k);
            entries << QVariantMap { { "index", k }, { "trackCount", s->trackCount() },
                { "type", int(s->type()) }, { "name", s->name() } };
        }
        setlistInfo(entries);
        for (int k = 0; k < unit.setlists()->count(); ++k) {
            const KalderSetlist* s = unit.setlists()->getSetlist(k);
            for (int t = 0; t < s->trackCount(); ++t) {
                const KalderTrack* tr = s->getTrack(t);
                track(t,
                    { { "setlistNumber", k }, { "name", tr->name() }, { "key", tr->key() },
                        { "length", int(tr->length()) }, { "bpm", int(tr->bpm()) } });
            }
        }
    }
};

// A unit's content unlike the default document in every area: each pad named by
// `tag` and its index, theme and brightness, and two setlists with tracks.
struct UnitContent
{
    KalderDataModel model;

    UnitContent(const QString& tag, int brightness)
    {
        model.loadFromJson(KalderManager::kDefaultModelPath);
        for (KalderButton* b : model.buttons()->buttons())
            b->setName(tag + QString::number(b->index()));
        model.config()->setTheme(1);
        model.config()->setBrightness(brightness);
        const QList<int> tracks { 3, 2 };
        for (int k = 0; k < tracks.size(); ++k) {
            KalderSetlist* setlist
                = model.setlists()->createSetlist(QStringLiteral("%1 set %2").arg(tag).arg(k), 0);
            for (int t = 0; t < tracks.at(k); ++t) {
                auto* track = new KalderTrack(setlist);
                track->setName(QStringLiteral("%1 song %2").arg(tag).arg(t));
                track->setKey(QStringLiteral("Am"));
                track->setLength(100 + t);
                track->setBpm(90 + t);
                setlist->addTrack(track);
            }
            model.setlists()->addSetlist(setlist);
        }
    }
};

// Pads of the copy, other than `except`, that differ from the unit's.
int padsUnlikeTheUnit(const KalderDataModel* copy, const KalderDataModel* unit, int except = -1)
{
    int unlike = 0;
    for (int i = 0; i < ButtonConfiguration::ButtonCount; ++i) {
        if (i != except && !(*copy->buttons()->getButton(i) == *unit->buttons()->getButton(i)))
            ++unlike;
    }
    return unlike;
}

QVariantMap setlistEntry(int index, const QString& name, int type = 0)
{
    return { { "index", index }, { "trackCount", 0 }, { "type", type }, { "name", name } };
}

QString writeFile(const QTemporaryDir& dir, const QByteArray& content)
{
    const QString path = dir.filePath("import.dmf");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return QString();
    return path;
}

// A unit model unlike the default document in every area.
QString distinctUnitJson(const QString& padName = QStringLiteral("UNIT"))
{
    KalderDataModel unit;
    unit.loadFromJson(KalderManager::kDefaultModelPath);
    unit.buttons()->getButton(3)->setName(padName);
    unit.setlists()->addSetlist(unit.setlists()->createSetlist("Unit show", 0));
    unit.config()->setBrightness(55);
    return unit.toJsonString();
}

QStringList setlistNames(const SetlistDatabase* database)
{
    QStringList names;
    for (const KalderSetlist* s : database->setlists())
        names << s->name();
    return names;
}

} // namespace

// The manager's own rules, without a unit: edits and their refusals, the
// modified flags, what inbound unit data does to the unit's model, conflict
// prompts, import and export, and what the operations that need a unit do
// without one.
class tst_KalderManager : public QObject
{
    Q_OBJECT

private slots:
    void init() { TestSettings::useProductStore(); }

    void settersStoreOnlyWhatTheRecordAccepts_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("signalled");
        QTest::addColumn<QVariant>("stored"); // invalid: the value held before

        QTest::newRow("theme in range") << QByteArray("theme") << QVariant(1) << true << QVariant(1);
        QTest::newRow("theme out of range") << QByteArray("theme") << QVariant(5) << true << QVariant();
        QTest::newRow("brightness 356 is not cut to 100")
            << QByteArray("brightness") << QVariant(356) << true << QVariant();
        QTest::newRow("brightness negative")
            << QByteArray("brightness") << QVariant(-1) << true << QVariant();
        QTest::newRow("brightness in range")
            << QByteArray("brightness") << QVariant(42) << true << QVariant(42);
        QTest::newRow("altDisplay -1") << QByteArray("altDisplay") << QVariant(-1) << true << QVariant();
        QTest::newRow("kalMode 14") << QByteArray("kalMode") << QVariant(14) << true << QVariant(14);
        QTest::newRow("kalMode 15") << QByteArray("kalMode") << QVariant(15) << true << QVariant();
        QTest::newRow("bankIndex 259 is not cut to 3")
            << QByteArray("bankIndex") << QVariant(259) << true << QVariant();
        QTest::newRow("bankLockNumber 1")
            << QByteArray("bankLockNumber") << QVariant(1) << true << QVariant(1);
        QTest::newRow("bankLock") << QByteArray("bankLock") << QVariant(true) << true << QVariant(true);
        QTest::newRow("loopCreate valid")
            << QByteArray("loopCreate")
            << QVariant(QVariantList { QVariantList { 1, 2, 3 }, QVariantList { 4, 5, 6 },
                   QVariantList { 7, 8, 9 }, QVariantList { 10, 11, 12 } })
            << true << QVariant();
        QTest::newRow("loopCreate three rows") << QByteArray("loopCreate")
                                               << QVariant(QVariantList { QVariantList { 1, 2, 3 },
                                                      QVariantList { 4, 5, 6 }, QVariantList { 7, 8, 9 } })
                                               << false << QVariant();
        QTest::newRow("loopCreate length 128")
            << QByteArray("loopCreate")
            << QVariant(QVariantList { QVariantList { 1, 2, 128 }, QVariantList { 4, 5, 6 },
                   QVariantList { 7, 8, 9 }, QVariantList { 10, 11, 12 } })
            << false << QVariant();
    }

    void settersStoreOnlyWhatTheRecordAccepts()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        QFETCH(bool, signalled);
        QFETCH(QVariant, stored);
        Fixture f;
        const QMetaProperty meta
            = f.manager.metaObject()->property(f.manager.metaObject()->indexOfProperty(property));
        const QVariant before = meta.read(&f.manager);
        QSignalSpy changed(&f.manager, meta.notifySignal());
        QSignalSpy modified(&f.manager, &KalderManager::configModifiedChanged);
        LogCapture log;
        QVERIFY(meta.write(&f.manager, value));
        QCOMPARE(changed.size(), signalled ? 1 : 0);
        const QVariant expected
            = stored.isValid() ? stored : (property == "loopCreate" && signalled ? value : before);
        QCOMPARE(meta.read(&f.manager), expected);
        // Only a stored change makes the edited copy differ from the unit's.
        QCOMPARE(f.manager.configModified(), expected != before);
        QCOMPARE(modified.size(), expected != before ? 1 : 0);
        QCOMPARE(log.contains(QtWarningMsg, "Loop Create validation failed for:"),
            property == "loopCreate" && !signalled);
        // The unit's model is never edited.
        f.manager.setShowDeviceData(true);
        QCOMPARE(meta.read(&f.manager), before);
    }

    void settingTheHeldValueDoesNothing()
    {
        Fixture f;
        QSignalSpy theme(&f.manager, &KalderManager::themeChanged);
        QSignalSpy loops(&f.manager, &KalderManager::loopCreateChanged);
        LogCapture log;
        f.manager.setTheme(f.manager.theme());
        f.manager.setLoopCreate(f.manager.loopCreate());
        QCOMPARE(theme.size(), 0);
        QCOMPARE(loops.size(), 0);
        QVERIFY(!log.containsMessage("kalder.manager", "set to:"));
    }

    void padEditsRaiseAndClearTheFlag()
    {
        Fixture f;
        QSignalSpy pads(&f.manager, &KalderManager::padsModifiedChanged);
        KalderButton* button = f.manager.cachedButtons()->getButton(12);
        const QString name = button->name();
        button->setName("EDIT");
        QVERIFY(f.manager.padsModified());
        QVERIFY(f.manager.isButtonModified(12));
        QVERIFY(!f.manager.isButtonModified(13));
        button->setName(name);
        QVERIFY(!f.manager.padsModified());
        QCOMPARE(pads.size(), 2);
        // Hooking the edited copy again keeps one check per edit.
        f.manager.connectCachedModelSignals(f.state());
        f.manager.connectCachedModelSignals(f.state());
        LogCapture log;
        button->setName("AGAIN");
        QCOMPARE(log.count(QtDebugMsg, "Pads modified flag changed:"), 1);
    }

    void ledColourCountsAtLitPositionsOnly_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("modified");
        for (int position = 0; position < KalderButton::ButtonsPerBank; ++position) {
            const int index = 2 * KalderButton::ButtonsPerMode + KalderButton::ButtonsPerBank + position;
            QTest::addRow("bank position %d", position)
                << index << (position < KalderButton::FirstUnlitPosition);
        }
    }

    void ledColourCountsAtLitPositionsOnly()
    {
        QFETCH(int, index);
        QFETCH(bool, modified);
        Fixture f;
        KalderButton* button = f.manager.cachedButtons()->getButton(index);
        button->setLedColor(button->ledColor() == KalderDataEnums::COLOR_RED ? KalderDataEnums::COLOR_BLUE
                                                                             : KalderDataEnums::COLOR_RED);
        QCOMPARE(f.manager.isButtonModified(index), modified);
        QCOMPARE(f.manager.padsModified(), modified);
    }

    void isButtonModifiedOutsideTheButtonsIsFalse()
    {
        Fixture f;
        f.manager.cachedButtons()->getButton(0)->setName("X");
        QVERIFY(!f.manager.isButtonModified(-1));
        QVERIFY(!f.manager.isButtonModified(216));
    }

    void configFieldsWithoutSettersStillCount()
    {
        Fixture f;
        f.cached()->config()->setSerialNumber(987654);
        f.manager.forceDiffCheck();
        QVERIFY(f.manager.configModified());
        QVERIFY(!f.manager.padsModified());
        QVERIFY(!f.manager.setlistsModified());
    }

    void editsWithoutSelectionLandInTheOfflineState()
    {
        Fixture f { QString() };
        f.manager.setBrightness(10);
        QCOMPARE(f.manager.ensureDeviceState(QString())->cachedModel->config()->brightness(), uchar(10));
        QVERIFY(f.manager.configModified());
        f.manager.setConfigSelectedDeviceId(kUnit);
        QCOMPARE(f.manager.brightness(), 100);
        QVERIFY(!f.manager.configModified());
    }

    void eachUnitKeepsItsOwnEdits()
    {
        Fixture f;
        f.manager.setTheme(1);
        f.manager.setConfigSelectedDeviceId("usb:OTHER");
        QCOMPARE(f.manager.theme(), 0);
        f.manager.setConfigSelectedDeviceId(kUnit);
        QCOMPARE(f.manager.theme(), 1);
        QVERIFY(f.manager.configModified());
    }

    void inboundButtonDataIsCheckedKeyByKey_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("triggerNote");
        QTest::addColumn<int>("warnings");

        QTest::newRow("name only") << QVariantMap { { "name", "ONLY" } } << "ONLY" << -1 << 0;
        QTest::newRow("name of the wrong type")
            << QVariantMap { { "name", QVariantList { 1 } } } << QString() << -1 << 1;
        QTest::newRow("trigger note in range")
            << QVariantMap { { "triggerNote", 60 } } << QString() << 60 << 0;
        QTest::newRow("trigger note 316 is not cut to 60")
            << QVariantMap { { "triggerNote", 316 } } << QString() << -1 << 1;
        QTest::newRow("trigger note as text")
            << QVariantMap { { "triggerNote", "60" } } << QString() << -1 << 1;
        QTest::newRow("name too long") << QVariantMap { { "name", "MUCHTOOLONG" } } << QString() << -1 << 1;
    }

    void inboundButtonDataIsCheckedKeyByKey()
    {
        QFETCH(QVariantMap, data);
        QFETCH(QString, name);
        QFETCH(int, triggerNote);
        QFETCH(int, warnings);
        Fixture f;
        const KalderButton* button = f.real()->buttons()->getButton(7);
        const QString oldName = button->name();
        const int oldNote = button->midiTrigger()->note();
        QSignalSpy buttons(&f.manager, &KalderManager::buttonsChanged);
        LogCapture log;
        f.button(7, data);
        QCOMPARE(button->name(), name.isEmpty() ? oldName : name);
        QCOMPARE(int(button->midiTrigger()->note()), triggerNote < 0 ? oldNote : triggerNote);
        QCOMPARE(log.problemCount(), qsizetype(warnings));
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(f.clock->activeTimerCount(), 1); // the settle timer restarted
    }

    void inboundNotesTakeFourEntriesAndSkipMissingKeys()
    {
        Fixture f;
        QVariantList notes;
        for (int i = 0; i < 6; ++i)
            notes << QVariantMap { { "note", 40 + i }, { "value", 1 }, { "channel", 2 }, { "active", true } };
        f.real()->buttons()->getButton(3)->midiNotes().at(0)->setCc(KalderDataEnums::CHANNEL_PRESSURE);
        f.button(3, { { "midiNotes", notes } });
        const QList<MidiMessage*> messages = f.real()->buttons()->getButton(3)->midiNotes();
        QCOMPARE(messages.size(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(int(messages.at(i)->note()), 40 + i);
        QCOMPARE(int(messages.at(0)->cc()), int(KalderDataEnums::CHANNEL_PRESSURE));
    }

    void inboundButtonOutsideThePadsChangesNothing()
    {
        Fixture f;
        const QString before = f.real()->toJsonString();
        QSignalSpy buttons(&f.manager, &KalderManager::buttonsChanged);
        LogCapture log;
        f.button(216, { { "name", "NOPE" } });
        f.button(-1, { { "name", "NOPE" } });
        QCOMPARE(log.count(QtWarningMsg, "Invalid button index:"), 2);
        QCOMPARE(f.real()->toJsonString(), before);
        QCOMPARE(buttons.size(), 0);
    }

    void inboundParametersAreRefusedNotCut_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("expected"); // invalid: unchanged
        QTest::addColumn<int>("warnings");

        QTest::newRow("brightness 356")
            << QVariantMap { { "brightness", 356 } } << QByteArray("brightness") << QVariant() << 1;
        QTest::newRow("brightness 55")
            << QVariantMap { { "brightness", 55 } } << QByteArray("brightness") << QVariant(55) << 0;
        QTest::newRow("theme as text")
            << QVariantMap { { "theme", "dark" } } << QByteArray("theme") << QVariant() << 1;
        QTest::newRow("bank lock alone")
            << QVariantMap { { "bankLock", true } } << QByteArray("bankLock") << QVariant(true) << 0;
        QTest::newRow("kalMode fraction")
            << QVariantMap { { "kalMode", 2.5 } } << QByteArray("kalMode") << QVariant() << 1;
        QTest::newRow("loopCreate not a list")
            << QVariantMap { { "loopCreate", 4 } } << QByteArray("loopCreate") << QVariant() << 1;
    }

    void inboundParametersAreRefusedNotCut()
    {
        QFETCH(QVariantMap, data);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, expected);
        QFETCH(int, warnings);
        Fixture f;
        f.manager.setShowDeviceData(true);
        const QVariant before = f.manager.property(property);
        LogCapture log;
        f.parameters(data);
        QCOMPARE(f.manager.property(property), expected.isValid() ? expected : before);
        QCOMPARE(log.problemCount(), qsizetype(warnings));
    }

    void parametersWithoutKnownKeysOnlyRestartTheSettleTimer()
    {
        Fixture f;
        f.manager.setShowDeviceData(true);
        QSignalSpy theme(&f.manager, &KalderManager::themeChanged);
        QSignalSpy bankLock(&f.manager, &KalderManager::bankLockChanged);
        f.parameters({ { "unknown", 1 } });
        QCOMPARE(theme.size(), 0);
        QCOMPARE(f.clock->activeTimerCount(), 1);
        f.parameters({ { "bankLock", true } });
        QCOMPARE(bankLock.size(), 1);
        QCOMPARE(theme.size(), 0);
    }

    void setlistsLandAtTheirOwnIndex_data()
    {
        QTest::addColumn<QVariantList>("entries");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("warnings");

        QTest::newRow("in order with a gap") << QVariantList { setlistEntry(0, "A"), setlistEntry(3, "D") }
                                             << QStringList { "A", "Empty 1", "Empty 2", "D" } << 0;
        QTest::newRow("descending") << QVariantList { setlistEntry(2, "C"), setlistEntry(1, "B") }
                                    << QStringList { "Empty 0", "B", "C" } << 0;
        QTest::newRow("all reversed")
            << QVariantList { setlistEntry(2, "C"), setlistEntry(1, "B"), setlistEntry(0, "A") }
            << QStringList { "A", "B", "C" } << 0;
        QTest::newRow("index 12 is dropped without fillers")
            << QVariantList { setlistEntry(12, "X") } << QStringList {} << 1;
        QTest::newRow("negative index")
            << QVariantList { setlistEntry(-1, "X"), setlistEntry(0, "A") } << QStringList { "A" } << 1;
        QTest::newRow("index missing")
            << QVariantList { QVariantMap { { "name", "X" } }, setlistEntry(1, "B") }
            << QStringList { "Empty 0", "B" } << 1;
        QTest::newRow("index as text")
            << QVariantList { QVariantMap { { "index", "1" }, { "name", "X" } } } << QStringList {} << 1;
        QTest::newRow("entry not a map")
            << QVariantList { 5, setlistEntry(0, "A") } << QStringList { "A" } << 1;
        QTest::newRow("last index 7") << QVariantList { setlistEntry(7, "H") }
                                      << QStringList { "Empty 0", "Empty 1", "Empty 2", "Empty 3", "Empty 4",
                                             "Empty 5", "Empty 6", "H" }
                                      << 0;
    }

    void setlistsLandAtTheirOwnIndex()
    {
        QFETCH(QVariantList, entries);
        QFETCH(QStringList, names);
        QFETCH(int, warnings);
        Fixture f;
        QSignalSpy setlists(&f.manager, &KalderManager::setlistsChanged);
        LogCapture log;
        f.setlistInfo(entries);
        QCOMPARE(setlistNames(f.real()->setlists()), names);
        QCOMPARE(log.problemCount(), qsizetype(warnings));
        QCOMPARE(setlists.size(), 1);
    }

    void tracksLandAtTheirOwnIndex()
    {
        Fixture f;
        f.setlistInfo({ setlistEntry(0, "A") });
        auto track = [](int setlist, const QString& name) {
            return QVariantMap { { "setlistNumber", setlist }, { "name", name }, { "key", "Am" },
                { "length", 125 }, { "bpm", 120 } };
        };
        f.track(2, track(0, "third"));
        f.track(0, track(0, "first"));
        f.track(1, track(0, "second"));
        const KalderSetlist* setlist = f.real()->setlists()->getSetlist(0);
        QCOMPARE(setlist->trackCount(), 3);
        QCOMPARE(setlist->getTrack(0)->name(), QStringLiteral("first"));
        QCOMPARE(setlist->getTrack(1)->name(), QStringLiteral("second"));
        QCOMPARE(setlist->getTrack(2)->name(), QStringLiteral("third"));
        QCOMPARE(int(setlist->getTrack(2)->length()), 125);

        LogCapture log;
        f.track(120, track(0, "beyond"));
        f.track(0, track(8, "no such"));
        f.track(0, track(3, "missing"));
        f.track(0, QVariantMap { { "name", "orphan" } });
        QCOMPARE(setlist->trackCount(), 3);
        QCOMPARE(log.count(QtWarningMsg, "not found for track"), 1);
        QCOMPARE(log.problemCount(), 4);
        // A value the track refuses is skipped, the rest applies.
        QVariantMap loud = track(0, "loud");
        loud.insert("bpm", 300);
        f.track(1, loud);
        QCOMPARE(setlist->getTrack(1)->name(), QStringLiteral("loud"));
        QCOMPARE(int(setlist->getTrack(1)->bpm()), 120);
    }

    void snapshotsReplaceTheUnitModelOnlyWhenWhole()
    {
        Fixture f;
        f.manager.setShowDeviceData(false);
        f.manager.cachedButtons()->getButton(5)->setName("EDIT");
        QVERIFY(f.manager.padsModified());
        const QString before = f.real()->toJsonString();
        QSignalSpy theme(&f.manager, &KalderManager::themeChanged);
        QSignalSpy buttons(&f.manager, &KalderManager::buttonsChanged);
        LogCapture log;
        f.snapshot({});
        f.snapshot({ { "other", 1 } });
        f.snapshot({ { "json", "" } });
        f.snapshot({ { "json", "{ not json" } });
        f.snapshot({ { "json", "[1, 2]" } });
        QCOMPARE(log.count(QtWarningMsg, "Received empty data model snapshot"), 1);
        QCOMPARE(log.count(QtWarningMsg, "Received snapshot with no JSON data"), 2);
        QCOMPARE(log.count(QtWarningMsg, "Failed to deserialize data model snapshot"), 2);
        QCOMPARE(f.real()->toJsonString(), before);
        QCOMPARE(buttons.size(), 0);
        QCOMPARE(f.clock->activeTimerCount(), 0);

        // A snapshot equal to the edited copy clears the flag.
        f.snapshot({ { "json", f.cached()->toJsonString() } });
        QVERIFY(!f.manager.padsModified());
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(theme.size(), 0); // the edited copy is shown
    }

    void conflictIsPromptedOncePerUnitPayload()
    {
        Fixture f;
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        f.manager.cachedButtons()->getButton(4)->setName("MINE");
        // Hundreds of replies, each within the settle time of the last.
        for (int i = 0; i < 300; ++i) {
            f.button(i % 216, { { "name", QStringLiteral("U%1").arg(i % 216) } });
            f.clock->advanceMs(KalderManager::kDeviceDataSettleMs / 4);
        }
        QCOMPARE(prompts.size(), 0);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);
        QCOMPARE(prompts.first(), (QVariantList { true, false, false }));

        // While it is open, more data and expiries raise nothing.
        f.button(6, { { "name", "U6" } });
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);
        f.manager.dismissDeviceDataConflict();
        QVERIFY(f.manager.padsModified());

        // The same unit data never prompts again.
        LogCapture log;
        f.button(6, { { "name", "U6" } });
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);
        QVERIFY(log.contains(QtDebugMsg, "Device data conflict already prompted for this payload, skipping"));

        // New unit data does; adopting the pads leaves the rest of the edits.
        f.manager.setTheme(1);
        f.button(6, { { "name", "NEWER" } });
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 2);
        QSignalSpy cachedButtons(&f.manager, &KalderManager::cachedButtonsChanged);
        f.manager.adoptDeviceData(true, false, false);
        QVERIFY(!f.manager.padsModified());
        QVERIFY(f.manager.configModified());
        QCOMPARE(cachedButtons.size(), 1);
        QCOMPARE(f.manager.cachedButtons()->getButton(6)->name(), QStringLiteral("NEWER"));
        // Edits of the adopted copy are still tracked.
        f.manager.cachedButtons()->getButton(6)->setName("AFTER");
        QVERIFY(f.manager.padsModified());
    }

    void equalUnitDataRaisesNoPrompt()
    {
        Fixture f;
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        f.button(0, { { "name", f.manager.cachedButtons()->getButton(0)->name() } });
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
    }

    void exportThenImportGivesAnEqualModel()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("unit.dmf");
        Fixture f;
        f.manager.setBrightness(33);
        f.manager.cachedButtons()->getButton(20)->setName("SAVED");
        f.cached()->setlists()->addSetlist(f.cached()->setlists()->createSetlist("Show", 1));
        QSignalSpy exported(&f.manager, &KalderManager::exportStatsReady);
        QVERIFY(f.manager.exportDataModelToFile(path));
        QCOMPARE(exported.first(), (QVariantList { 216, f.cached()->setlists()->count(), 1 }));
        const QString written = f.cached()->toJsonString();

        Fixture other(QStringLiteral("usb:OTHER"));
        QSignalSpy imported(&other.manager, &KalderManager::importStatsReady);
        QVERIFY(other.manager.importDataModelFromFile(path));
        QCOMPARE(other.cached()->toJsonString(), written);
        QCOMPARE(imported.first(), (QVariantList { 216, f.cached()->setlists()->count(), 1 }));
        QVERIFY(other.manager.padsModified());
        QVERIFY(other.manager.configModified());
        // The new copy's edits are tracked.
        other.manager.cachedButtons()->getButton(20)->setName(other.real()->buttons()->getButton(20)->name());
        QVERIFY(!other.manager.padsModified());
        // With the unit's model shown, the export writes that one.
        other.manager.setShowDeviceData(true);
        QCOMPARE(other.manager.exportDataModelToJson(), other.real()->toJsonString());
    }

    void selectiveImportTouchesOnlyItsParts_data()
    {
        QTest::addColumn<bool>("pads");
        QTest::addColumn<bool>("setlists");
        QTest::addColumn<bool>("config");
        QTest::newRow("pads") << true << false << false;
        QTest::newRow("setlists") << false << true << false;
        QTest::newRow("config") << false << false << true;
        QTest::newRow("all") << true << true << true;
    }

    void selectiveImportTouchesOnlyItsParts()
    {
        QFETCH(bool, pads);
        QFETCH(bool, setlists);
        QFETCH(bool, config);
        QTemporaryDir dir;
        const QString path = dir.filePath("parts.dmf");
        KalderDataModel file;
        QVERIFY(file.loadFromJson(KalderManager::kDefaultModelPath));
        file.buttons()->getButton(1)->setName("FILE");
        file.setlists()->addSetlist(file.setlists()->createSetlist("FromFile", 0));
        file.config()->setTheme(1);
        QVERIFY(file.saveToJson(path));

        Fixture f;
        const KalderButton* button = f.manager.cachedButtons()->getButton(1);
        const QString oldName = button->name();
        const int oldSetlists = f.manager.cachedSetlists()->count();
        QSignalSpy stats(&f.manager, &KalderManager::importStatsReady);
        QSignalSpy cachedButtons(&f.manager, &KalderManager::cachedButtonsChanged);
        QSignalSpy theme(&f.manager, &KalderManager::themeChanged);
        QVERIFY(f.manager.importSelectiveFromFile(path, pads, setlists, config));
        QCOMPARE(f.manager.cachedButtons()->getButton(1)->name(), pads ? QStringLiteral("FILE") : oldName);
        QCOMPARE(f.manager.cachedSetlists()->count(), setlists ? file.setlists()->count() : oldSetlists);
        QCOMPARE(f.manager.theme(), config ? 1 : 0);
        QCOMPARE(stats.first(),
            (QVariantList { pads ? 216 : 0, setlists ? file.setlists()->count() : 0, config ? 1 : 0 }));
        QCOMPARE(cachedButtons.size(), pads ? 1 : 0);
        QCOMPARE(theme.size(), config ? 1 : 0);
        QCOMPARE(f.manager.padsModified(), pads);
        QCOMPARE(f.manager.setlistsModified(), setlists);
        QCOMPARE(f.manager.configModified(), config);
    }

    void refusedImportsChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<QString>("wholeWarning");
        QTest::addColumn<QString>("selectiveWarning");
        QTest::newRow("missing") << QByteArray() << "Import file does not exist:"
                                 << "Import file does not exist:";
        QTest::newRow("not json") << QByteArray("{ \"buttons\": [") << "Failed to import data model from:"
                                  << "Failed to parse import file:";
        QTest::newRow("not a model") << QByteArray("[1, 2, 3]") << "Failed to import data model from:"
                                     << "Failed to parse import file:";
    }

    void refusedImportsChangeNothing()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, wholeWarning);
        QFETCH(QString, selectiveWarning);
        QTemporaryDir dir;
        const QString path = dir.filePath("bad.dmf");
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        Fixture f;
        f.manager.setTheme(1);
        const QString before = f.cached()->toJsonString();
        const KalderDataModel* copy = f.cached();
        LogCapture log;
        QVERIFY(!f.manager.importDataModelFromFile(path));
        QVERIFY(!f.manager.importSelectiveFromFile(path, true, true, true));
        QVERIFY(log.contains(QtWarningMsg, wholeWarning));
        QVERIFY(log.contains(QtWarningMsg, selectiveWarning));
        QCOMPARE(f.cached(), copy);
        QCOMPARE(f.cached()->toJsonString(), before);
        QVERIFY(f.manager.configModified());
        QVERIFY(!f.manager.importSelectiveFromFile(path, false, false, false));
        QVERIFY(log.contains(QtWarningMsg, "Selective import called with nothing selected"));
        QVERIFY(!f.manager.exportDataModelToFile(QString()));
        QVERIFY(log.contains(QtWarningMsg, "Empty file path provided for export"));
    }

    void outOfRangeImportLoadsByTheModelsRules()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("range.dmf");
        KalderDataModel model;
        QVERIFY(model.loadFromJson(KalderManager::kDefaultModelPath));
        QJsonObject root = QJsonDocument::fromJson(model.toJsonString().toUtf8()).object();
        QJsonObject config = root.value("config").toObject();
        config.insert("brightness", 500);
        root.insert("config", config);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(root).toJson());
        file.close();
        Fixture f;
        QVERIFY(f.manager.importDataModelFromFile(path));
        // Whatever the model makes of it, the edited copy never holds the value.
        QVERIFY(f.manager.brightness() <= 100);
    }

    void importsWithoutTheModelsAreasAreRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        const QString none = QStringLiteral("Document holds no model data");
        QTest::newRow("empty object") << QByteArray("{}") << none;
        QTest::newRow("foreign key") << QByteArray(R"({"foo": 1})") << none;
        QTest::newRow("version only") << QByteArray(R"({"version": "1.0.0"})") << none;
        QTest::newRow("setLists a number")
            << QByteArray(R"({"setLists": 5})") << "Document key setLists is not an object";
        QTest::newRow("setLists null")
            << QByteArray(R"({"setLists": null})") << "Document key setLists is not an object";
        QTest::newRow("config an array")
            << QByteArray(R"({"config": []})") << "Document key config is not an object";
        QTest::newRow("buttons an object")
            << QByteArray(R"({"buttons": {}})") << "Document key buttons is not an array";
        // An area without any of its records would only put the copy back to defaults.
        const QString noSetlists = QStringLiteral("Document key setLists holds no list of setlists");
        QTest::newRow("setLists empty") << QByteArray(R"({"setLists": {}})") << noSetlists;
        QTest::newRow("setLists list a number")
            << QByteArray(R"({"setLists": {"setList": 5}})") << noSetlists;
        QTest::newRow("setLists count only") << QByteArray(R"({"setLists": {"n": 2}})") << noSetlists;
        QTest::newRow("setLists list of numbers")
            << QByteArray(R"({"setLists": {"setList": [5]}})") << noSetlists;
        const QString noValue = QStringLiteral("Document key config holds no configuration value");
        QTest::newRow("config empty") << QByteArray(R"({"config": {}})") << noValue;
        QTest::newRow("config value a text") << QByteArray(R"({"config": {"brightness": "abc"}})") << noValue;
        QTest::newRow("config foreign key") << QByteArray(R"({"config": {"colour": 3}})") << noValue;
        const QString noPads = QStringLiteral("Document key buttons holds no pads");
        QTest::newRow("buttons empty") << QByteArray(R"({"buttons": []})") << noPads;
        QTest::newRow("buttons numbers") << QByteArray(R"({"buttons": [5, 6]})") << noPads;
        // One good area does not carry a mistyped one.
        QTest::newRow("good buttons, bad config")
            << QByteArray(R"({"buttons": [{"name": "X"}], "config": 3})")
            << "Document key config is not an object";
    }

    void importsWithoutTheModelsAreasAreRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = writeFile(dir, content);
        QVERIFY(!path.isEmpty());
        Fixture f;
        f.manager.setBrightness(33);
        f.manager.cachedButtons()->getButton(0)->setName("MINE");
        f.cached()->setlists()->addSetlist(f.cached()->setlists()->createSetlist("Mine", 0));
        const QString before = f.cached()->toJsonString();
        const KalderDataModel* copy = f.cached();
        QSignalSpy stats(&f.manager, &KalderManager::importStatsReady);
        QSignalSpy cachedButtons(&f.manager, &KalderManager::cachedButtonsChanged);
        LogCapture log;
        QVERIFY(!f.manager.importDataModelFromFile(path));
        QVERIFY(log.contains(QtWarningMsg, "Failed to import data model from:"));
        QVERIFY(!f.manager.importSelectiveFromFile(path, true, true, true));
        QVERIFY(log.contains(QtWarningMsg, "Failed to parse import file:"));
        QVERIFY(log.contains(QtWarningMsg, reason));
        QCOMPARE(f.cached(), copy);
        QCOMPARE(f.cached()->toJsonString(), before);
        QCOMPARE(stats.size(), 0);
        QCOMPARE(cachedButtons.size(), 0);
        QVERIFY(f.manager.padsModified());
        QVERIFY(f.manager.setlistsModified());
        QVERIFY(f.manager.configModified());
    }

    void importKeepsTheAreasTheFileDoesNotHold()
    {
        QTemporaryDir dir;
        Fixture f;
        f.manager.setBrightness(33);
        f.manager.cachedButtons()->getButton(20)->setName("MINE");
        f.cached()->setlists()->addSetlist(f.cached()->setlists()->createSetlist("Mine", 0));
        const QString pad1 = f.manager.cachedButtons()->getButton(1)->name();

        // Pads only: entry 0 by the pad's own rules, every other area and pad kept.
        QVERIFY(f.manager.importDataModelFromFile(writeFile(dir, R"({"buttons": [{}]})")));
        QCOMPARE(f.manager.cachedButtons()->getButton(0)->name(), QString());
        QCOMPARE(f.manager.cachedButtons()->getButton(1)->name(), pad1);
        QCOMPARE(f.manager.cachedButtons()->getButton(20)->name(), QStringLiteral("MINE"));
        QCOMPARE(f.manager.brightness(), 33);
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), QStringList { "Mine" });

        // Configuration only: the record's rules put every missing key to its default.
        QVERIFY(f.manager.importDataModelFromFile(writeFile(dir, R"({"config": {"theme": 1}})")));
        QCOMPARE(f.manager.theme(), 1);
        QCOMPARE(f.manager.brightness(), 100);
        QCOMPARE(f.manager.cachedButtons()->getButton(20)->name(), QStringLiteral("MINE"));
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), QStringList { "Mine" });

        // A selective import takes the chosen parts the file holds, and refuses a
        // file that holds none of them.
        const QString setlistsOnly = writeFile(dir, R"({"setLists": {"setList": [{"name": "File"}]}})");
        LogCapture log;
        QSignalSpy stats(&f.manager, &KalderManager::importStatsReady);
        QVERIFY(!f.manager.importSelectiveFromFile(setlistsOnly, true, false, true));
        QVERIFY(log.contains(QtWarningMsg, "Import file holds none of the chosen parts:"));
        QCOMPARE(stats.size(), 0);
        QVERIFY(f.manager.importSelectiveFromFile(setlistsOnly, true, true, true));
        QVERIFY(log.contains(QtInfoMsg, "Import file holds no pads - left as they were:"));
        QCOMPARE(stats.first(), (QVariantList { 0, 1, 0 }));
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), QStringList { "File" });
        QCOMPARE(f.manager.cachedButtons()->getButton(20)->name(), QStringLiteral("MINE"));
        QCOMPARE(f.manager.theme(), 1);
    }

    void uneditedCopyTakesTheUnitsData()
    {
        Fixture f;
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        QSignalSpy cachedButtons(&f.manager, &KalderManager::cachedButtonsChanged);
        QSignalSpy brightness(&f.manager, &KalderManager::brightnessChanged);
        f.snapshot({ { "json", distinctUnitJson() } });
        QCOMPARE(f.cached()->toJsonString(), f.real()->toJsonString());
        QVERIFY(!f.manager.padsModified());
        QVERIFY(!f.manager.setlistsModified());
        QVERIFY(!f.manager.configModified());
        QCOMPARE(f.manager.brightness(), 55);
        QVERIFY(cachedButtons.size() > 0);
        QVERIFY(brightness.size() > 0);

        // Single replies follow as well, so nothing waits for the settle time.
        f.button(7, { { "name", "B7" } });
        f.parameters({ { "brightness", 60 } });
        f.setlistInfo({ setlistEntry(0, "Read"), setlistEntry(1, "Again") });
        f.track(0, { { "setlistNumber", 1 }, { "name", "T1" } });
        QCOMPARE(f.manager.cachedButtons()->getButton(7)->name(), QStringLiteral("B7"));
        QCOMPARE(f.manager.brightness(), 60);
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), (QStringList { "Read", "Again" }));
        QCOMPARE(f.manager.cachedSetlists()->getSetlist(1)->trackCount(), 1);
        QVERIFY(!f.manager.padsModified());
        QVERIFY(!f.manager.setlistsModified());
        QVERIFY(!f.manager.configModified());
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);

        // An edit keeps its own record; the others still follow, and the edit is
        // what a prompt is about.
        f.manager.setTheme(1);
        f.button(8, { { "name", "NEW" } });
        f.parameters({ { "theme", 0 }, { "brightness", 65 } });
        QCOMPARE(f.manager.cachedButtons()->getButton(8)->name(), QStringLiteral("NEW"));
        QCOMPARE(f.manager.theme(), 1);
        QCOMPARE(f.manager.brightness(), 65);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);
        QCOMPARE(prompts.first(), (QVariantList { false, false, true }));
    }

    void editedRecordsAreNeverOverwrittenByTheUnit_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("pads");
        QTest::addColumn<bool>("setlists");
        QTest::addColumn<bool>("config");
        QTest::newRow("configuration value") << "configuration value" << false << false << true;
        QTest::newRow("loop lengths") << "loop lengths" << false << false << true;
        QTest::newRow("pad") << "pad" << true << false << false;
        QTest::newRow("setlist") << "setlist" << false << true << false;
        QTest::newRow("whole import") << "whole import" << false << false << true;
        QTest::newRow("selective import") << "selective import" << false << false << true;
        // What a file sets is the user's even where it equals what the unit had.
        QTest::newRow("import of the unit's old value")
            << "import of the old value" << false << false << true;
    }

    void editedRecordsAreNeverOverwrittenByTheUnit()
    {
        QFETCH(QString, edit);
        QFETCH(bool, pads);
        QFETCH(bool, setlists);
        QFETCH(bool, config);
        QTemporaryDir dir;
        Fixture f;
        const QVariantList loops { QVariantList { 8, 4, 4 }, QVariantList { 4, 4, 4 },
            QVariantList { 4, 4, 4 }, QVariantList { 4, 4, 4 } };
        int brightness = 30;
        if (edit == "configuration value")
            f.manager.setBrightness(30);
        else if (edit == "loop lengths")
            f.manager.setLoopCreate(loops);
        else if (edit == "pad")
            f.manager.cachedButtons()->getButton(0)->setName("MINE");
        else if (edit == "setlist")
            f.manager.cachedSetlists()->addSetlist(f.manager.cachedSetlists()->createSetlist("Mine", 0));
        else if (edit == "whole import")
            QVERIFY(f.manager.importDataModelFromFile(writeFile(dir, R"({"config": {"brightness": 30}})")));
        else if (edit == "selective import")
            QVERIFY(f.manager.importSelectiveFromFile(
                writeFile(dir, R"({"config": {"brightness": 30}})"), false, false, true));
        else
            QVERIFY(f.manager.importDataModelFromFile(writeFile(dir, R"({"config": {"brightness": 100}})")));
        if (edit == "import of the old value")
            brightness = 100;
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        f.snapshot({ { "json", distinctUnitJson() } });

        // The edited record stays; every other record is the unit's.
        QCOMPARE(f.manager.cachedButtons()->getButton(0)->name(),
            pads ? QStringLiteral("MINE") : f.real()->buttons()->getButton(0)->name());
        QCOMPARE(f.manager.cachedButtons()->getButton(3)->name(), QStringLiteral("UNIT"));
        QCOMPARE(setlistNames(f.manager.cachedSetlists()),
            setlists ? QStringList { "Mine" } : QStringList { "Unit show" });
        const bool editedBrightness = config && edit != "loop lengths";
        QCOMPARE(f.manager.brightness(), editedBrightness ? brightness : 55);
        QCOMPARE(f.manager.loopCreate() == loops, edit == "loop lengths");
        QCOMPARE(f.manager.padsModified(), pads);
        QCOMPARE(f.manager.setlistsModified(), setlists);
        QCOMPARE(f.manager.configModified(), config);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);
        QCOMPARE(prompts.first(), (QVariantList { pads, setlists, config }));
    }

    void uneditedRecordsTakeTheUnitsDataWhateverElseWasEdited_data()
    {
        QTest::addColumn<QString>("editMade");
        QTest::addColumn<bool>("asSnapshot"); // the unit's content as one snapshot, else record by record
        for (const char* when : { "before any data", "mid-read", "after a snapshot" }) {
            QTest::addRow("%s, snapshot", when) << when << true;
            QTest::addRow("%s, record by record", when) << when << false;
        }
    }

    void uneditedRecordsTakeTheUnitsDataWhateverElseWasEdited()
    {
        QFETCH(QString, editMade);
        QFETCH(bool, asSnapshot);
        Fixture f;
        const UnitContent earlier("O", 40);
        const UnitContent unit("U", 55);
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        constexpr int kFirstHalf = 100;
        if (editMade == "after a snapshot")
            f.snapshotOf(earlier.model);
        const bool midRead = editMade == "mid-read";
        if (midRead) {
            f.unitParameters(unit.model);
            f.unitPads(unit.model, 0, kFirstHalf);
        }
        // One pad and one configuration value.
        f.manager.cachedButtons()->getButton(0)->setName("MINE");
        f.manager.setBrightness(30);
        if (!asSnapshot || midRead) {
            if (!midRead) {
                f.unitParameters(unit.model);
                f.unitPads(unit.model, 0, kFirstHalf);
            }
            f.unitPads(unit.model, kFirstHalf, ButtonConfiguration::ButtonCount);
            f.unitSetlists(unit.model);
        }
        if (asSnapshot)
            f.snapshotOf(unit.model); // a read ends with the whole model
        QCOMPARE(f.real()->buttons()->getButton(215)->name(), QStringLiteral("U215"));
        QVERIFY(*f.real()->setlists() == *unit.model.setlists());

        // Only what the user edited differs from what the unit sent.
        QCOMPARE(f.manager.cachedButtons()->getButton(0)->name(), QStringLiteral("MINE"));
        QCOMPARE(padsUnlikeTheUnit(f.cached(), f.real(), 0), 0);
        QVERIFY(*f.cached()->setlists() == *f.real()->setlists());
        QCOMPARE(f.manager.brightness(), 30);
        QCOMPARE(f.manager.theme(), 1);
        QVERIFY(!f.manager.setlistsModified());
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);
        QCOMPARE(prompts.first(), (QVariantList { true, false, true }));
    }

    void setlistsFollowTheUnitOneByOne()
    {
        Fixture f;
        const UnitContent unit("U", 55);
        f.snapshotOf(unit.model);
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), (QStringList { "U set 0", "U set 1" }));
        f.manager.cachedSetlists()->getSetlist(0)->setName("Mine");

        // The unit's setlists arrive again, changed: the edited one stays, the other follows.
        f.setlistInfo({ setlistEntry(0, "U set 0"), setlistEntry(1, "Later"), setlistEntry(2, "New") });
        f.track(0, { { "setlistNumber", 1 }, { "name", "Late song" } });
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), (QStringList { "Mine", "Later", "New" }));
        QCOMPARE(f.manager.cachedSetlists()->getSetlist(0)->trackCount(), 3);
        QCOMPARE(f.manager.cachedSetlists()->getSetlist(1)->getTrack(0)->name(), QStringLiteral("Late song"));

        // A copy the user rearranged keeps every setlist.
        f.manager.cachedSetlists()->removeSetlist(2);
        f.setlistInfo({ setlistEntry(0, "A"), setlistEntry(1, "B"), setlistEntry(2, "C") });
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), (QStringList { "Mine", "Later" }));
        QVERIFY(!f.manager.padsModified());
        QVERIFY(!f.manager.configModified());
    }

    void refusedEditsLeaveTheCopyFollowingTheUnit_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("theme 5") << "theme 5";
        QTest::newRow("brightness 356") << "brightness 356";
        QTest::newRow("whole import that reads nothing") << "whole import";
        QTest::newRow("selective import that reads nothing") << "selective import";
    }

    void refusedEditsLeaveTheCopyFollowingTheUnit()
    {
        QFETCH(QString, edit);
        QTemporaryDir dir;
        const QString nothing = writeFile(dir, R"({"buttons": []})");
        Fixture f;
        const QString before = f.cached()->toJsonString();
        if (edit == "theme 5")
            f.manager.setTheme(5);
        else if (edit == "brightness 356")
            f.manager.setBrightness(356);
        else if (edit == "whole import")
            QVERIFY(!f.manager.importDataModelFromFile(nothing));
        else
            QVERIFY(!f.manager.importSelectiveFromFile(nothing, true, true, true));
        QCOMPARE(f.cached()->toJsonString(), before);
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        f.snapshot({ { "json", distinctUnitJson() } });
        QCOMPARE(f.cached()->toJsonString(), f.real()->toJsonString());
        QVERIFY(!f.manager.padsModified());
        QVERIFY(!f.manager.setlistsModified());
        QVERIFY(!f.manager.configModified());
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
    }

    void copyFollowsTheUnitAgainOnceItTookTheUnitsData_data()
    {
        QTest::addColumn<QString>("taken");
        QTest::newRow("Use Kalder Data") << "Use Kalder Data";
        QTest::newRow("Copy from Kalder") << "Copy from Kalder";
        QTest::newRow("Use Kalder Data after an import") << "import, then Use Kalder Data";
    }

    void copyFollowsTheUnitAgainOnceItTookTheUnitsData()
    {
        QFETCH(QString, taken);
        QTemporaryDir dir;
        Fixture f;
        const UnitContent first("A", 40);
        const UnitContent later("B", 60);
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        f.snapshotOf(first.model);
        if (taken.startsWith("import")) {
            QVERIFY(f.manager.importDataModelFromFile(
                writeFile(dir, R"({"buttons": [{"name": "FILE"}], "config": {"brightness": 30}})")));
        } else {
            f.manager.cachedButtons()->getButton(0)->setName("MINE");
            f.manager.setBrightness(30);
        }
        QVERIFY(f.manager.padsModified());
        if (taken == "Copy from Kalder")
            f.manager.copyDeviceToCache();
        else
            f.manager.adoptDeviceData(true, true, true);
        QVERIFY(!f.manager.padsModified());

        // The unit changes later: the copy follows, nothing to prompt about.
        f.snapshotOf(later.model);
        QCOMPARE(f.cached()->toJsonString(), f.real()->toJsonString());
        QCOMPARE(f.manager.brightness(), 60);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
    }

    void selectiveImportKeepsWhatTheFileDoesNotHold()
    {
        QTemporaryDir dir;
        Fixture f;
        f.manager.cachedButtons()->getButton(5)->setName("MINE5");
        f.manager.cachedButtons()->getButton(200)->setName("M200");
        f.manager.setBrightness(30);
        f.cached()->setlists()->addSetlist(f.cached()->setlists()->createSetlist("Mine", 0));
        const QString pad1 = f.manager.cachedButtons()->getButton(1)->name();
        QVERIFY(f.manager.importSelectiveFromFile(
            writeFile(dir, R"({"buttons": [{"name": "FILE"}]})"), true, true, true));
        QCOMPARE(f.manager.cachedButtons()->getButton(0)->name(), QStringLiteral("FILE"));
        QCOMPARE(f.manager.cachedButtons()->getButton(1)->name(), pad1);
        QCOMPARE(f.manager.cachedButtons()->getButton(5)->name(), QStringLiteral("MINE5"));
        QCOMPARE(f.manager.cachedButtons()->getButton(200)->name(), QStringLiteral("M200"));
        QCOMPARE(f.manager.brightness(), 30);
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), QStringList { "Mine" });

        // A pad list without pads reads nothing and says so.
        LogCapture log;
        QVERIFY(!f.manager.importSelectiveFromFile(writeFile(dir, R"({"buttons": []})"), true, false, false));
        QVERIFY(log.contains(QtWarningMsg, "Document key buttons holds no pads"));
        QCOMPARE(f.manager.cachedButtons()->getButton(0)->name(), QStringLiteral("FILE"));
    }

    void oversizedImportIsRefusedBeforeItIsRead_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at the bound") << KalderDataModel::MaxDocumentBytes << true;
        QTest::newRow("one byte over") << KalderDataModel::MaxDocumentBytes + 1 << false;
    }

    void oversizedImportIsRefusedBeforeItIsRead()
    {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        QByteArray content(R"({"buttons": [{"name": "BIG"}]})");
        content.append(QByteArray(size - content.size(), ' '));
        const QString path = writeFile(dir, content);
        QVERIFY(!path.isEmpty());
        Fixture f;
        const QString before = f.cached()->toJsonString();
        LogCapture log;
        QCOMPARE(f.manager.importDataModelFromFile(path), accepted);
        QCOMPARE(f.manager.importSelectiveFromFile(path, true, true, true), accepted);
        if (accepted) {
            QCOMPARE(f.manager.cachedButtons()->getButton(0)->name(), QStringLiteral("BIG"));
            return;
        }
        QVERIFY(log.contains(QtWarningMsg, "File is larger than 8388608 bytes"));
        QVERIFY(log.contains(QtWarningMsg, "Failed to import data model from:"));
        QVERIFY(log.contains(QtWarningMsg, "Failed to parse import file:"));
        QVERIFY(!log.contains(QtWarningMsg, "JSON parse error"));
        QCOMPARE(f.cached()->toJsonString(), before);
    }

    void promptOfAUnitNoLongerSelectedIsWithdrawn()
    {
        Fixture f;
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        QSignalSpy withdrawn(&f.manager, &KalderManager::deviceDataConflictWithdrawn);
        f.manager.cachedButtons()->getButton(0)->setName("MINE");
        const QString unit = distinctUnitJson();
        f.snapshot({ { "json", unit } });
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);

        // Another unit selected before anyone answered: the prompt is void, and
        // that unit's own conflicts still prompt.
        f.manager.setConfigSelectedDeviceId(QStringLiteral("usb:OTHER"));
        QCOMPARE(withdrawn.size(), 1);
        f.manager.cachedButtons()->getButton(0)->setName("OTHER");
        f.snapshot({ { "json", unit } });
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 2);
        f.manager.dismissDeviceDataConflict();

        // Back on the first unit, the same data asks again: nobody answered it.
        f.manager.setConfigSelectedDeviceId(kUnit);
        QCOMPARE(withdrawn.size(), 1);
        f.snapshot({ { "json", unit } });
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 3);
        QCOMPARE(f.manager.cachedButtons()->getButton(0)->name(), QStringLiteral("MINE"));
    }

    void operationsWithoutAUnitOnlyWarn_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("noSelection");
        QTest::newRow("readConfiguration")
            << QByteArray("readConfiguration") << "No device selected for configuration read";
        QTest::newRow("readPads") << QByteArray("readPads") << "No device selected for pads read";
        QTest::newRow("readSetlist") << QByteArray("readSetlist") << "No device selected for setlist read";
        QTest::newRow("readContent") << QByteArray("readContent") << "No device selected for read content";
        QTest::newRow("writeConfiguration")
            << QByteArray("writeConfiguration") << "No device selected for configuration write";
        QTest::newRow("writePads") << QByteArray("writePads") << "No device selected for pads write";
        QTest::newRow("writeSetlist") << QByteArray("writeSetlist") << "No device selected for setlist write";
    }

    void operationsWithoutAUnitOnlyWarn()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, noSelection);
        {
            Fixture f { QString() };
            LogCapture log;
            QVERIFY(QMetaObject::invokeMethod(&f.manager, method.constData()));
            QVERIFY2(log.contains(QtWarningMsg, noSelection), qPrintable(noSelection));
        }
        {
            Fixture f;
            LogCapture log;
            QVERIFY(QMetaObject::invokeMethod(&f.manager, method.constData()));
            QVERIFY(log.contains(QtWarningMsg, "Device management service not available"));
        }
        {
            FakeDeviceService service;
            TestKalderHost host(&service);
            KalderManager manager(&host);
            manager.setConfigSelectedDeviceId(kUnit);
            LogCapture log;
            QVERIFY(QMetaObject::invokeMethod(&manager, method.constData()));
            QVERIFY(log.contains(QtWarningMsg, "Device not connected: \"" + kUnit + "\""));
        }
    }

    void displaySelectionWithoutAUnitOnlyWarns()
    {
        Fixture f { QString() };
        LogCapture log;
        f.manager.sendDisplaySelection(3);
        QVERIFY(log.contains(QtWarningMsg, "No device selected for DISPLAY_SELECTION notification"));
        QCOMPARE(f.manager.getInputPortForDevice(QString()), QStringLiteral("Not Connected"));
        QCOMPARE(f.manager.getOutputPortForDevice(kUnit), QStringLiteral("Not Connected"));
    }

    void switchAndCopiesAnnounceWhatTheyChange()
    {
        Fixture f;
        f.manager.setBrightness(20);
        QSignalSpy shown(&f.manager, &KalderManager::showDeviceDataChanged);
        f.manager.setShowDeviceData(true);
        f.manager.setShowDeviceData(true);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(f.manager.brightness(), 100);
        QSignalSpy brightness(&f.manager, &KalderManager::brightnessChanged);
        QSignalSpy cachedButtons(&f.manager, &KalderManager::cachedButtonsChanged);
        f.manager.copyDeviceToCache();
        QCOMPARE(brightness.size(), 0); // the unit's model is shown
        QCOMPARE(cachedButtons.size(), 1);
        QVERIFY(!f.manager.configModified());
        f.manager.setShowDeviceData(false);
        QCOMPARE(f.manager.brightness(), 100);
        f.manager.setTheme(1);
        f.manager.copyCacheToDevice();
        QVERIFY(!f.manager.configModified());
        f.manager.setShowDeviceData(true);
        QCOMPARE(f.manager.theme(), 1);
    }

    void clearingTheSelectionAnnouncesNineAndTheFlags()
    {
        Fixture f;
        f.manager.setTheme(1);
        QSignalSpy bankIndex(&f.manager, &KalderManager::bankIndexChanged);
        QSignalSpy theme(&f.manager, &KalderManager::themeChanged);
        QSignalSpy config(&f.manager, &KalderManager::configModifiedChanged);
        QSignalSpy selected(&f.manager, &KalderManager::configSelectedDeviceIdChanged);
        f.manager.setConfigSelectedDeviceId(QString());
        QCOMPARE(theme.size(), 1);
        QCOMPARE(bankIndex.size(), 0);
        QCOMPARE(config.size(), 1);
        QCOMPARE(selected.size(), 1);
        QVERIFY(!f.manager.configModified());
        f.manager.setConfigSelectedDeviceId(QString());
        QCOMPARE(selected.size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_KalderManager)
#include "tst_KalderManager.moc"
