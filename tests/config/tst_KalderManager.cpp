#include "config/EditedCopyMerge.h"
#include "config/KalderManager.h"
#include "config/TestKalderHost.h"
#include "device/kalder/KalderDataModel.h"
#include "device/kalder/KalderWritePlan.h"
#include "support/daw/Unprivileged.h"
#include "support/files/SmallDisk.h"
#include "support/logging/LogCapture.h"
#include "support/protocol/ManualTimeSource.h"
#include "support/service/FakeDeviceService.h"
#include "support/service/TestSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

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
    UnitDataSession* state() { return manager.ensureSession(manager.configSelectedDeviceId()); }
    const KalderDataModel* real() { return state()->unitModel(); }
    // The edited copy, read-only: edits go through the manager, as the views make them.
    const KalderDataModel* cached() { return state()->editedModel(); }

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
    // The end of a read that took all three parts whole, as the device reports it.
    void readWhole(const KalderDataModel& unit)
    {
        snapshot({ { "json", unit.toJsonString() }, { "partsRead", 7 }, { "readEnded", true } });
    }
    void readFailed()
    {
        QVERIFY(QMetaObject::invokeMethod(&manager, "onReadContentFailed", Q_ARG(QString, "cut")));
    }
    // The unit unplugged and plugged back: its new device object has read nothing.
    void replug()
    {
        const QString id = manager.configSelectedDeviceId();
        manager.onDeviceDisconnectedForSelection(id);
        manager.setConfigSelectedDeviceId(id);
        KalderDataModel defaults;
        defaults.loadFromJson(KalderManager::kDefaultModelPath);
        snapshot({ { "json", defaults.toJsonString() }, { "partsRead", 0 }, { "readEnded", false } });
    }
    void setlistInfoOf(const KalderDataModel& unit)
    {
        QVariantList entries;
        for (int k = 0; k < unit.setlists()->count(); ++k) {
            const KalderSetlist* s = unit.setlists()->getSetlist(k);
            entries << QVariantMap { { "index", k }, { "trackCount", s->trackCount() },
                { "type", int(s->type()) }, { "name", s->name() } };
        }
        setlistInfo(entries);
    }
    void tracksOf(const KalderDataModel& unit, int setlist, int first, int end)
    {
        const KalderSetlist* s = unit.setlists()->getSetlist(setlist);
        for (int t = first; t < end; ++t) {
            const KalderTrack* tr = s->getTrack(t);
            track(t,
                { { "setlistNumber", setlist }, { "name", tr->name() }, { "key", tr->key() },
                    { "length", int(tr->length()) }, { "bpm", int(tr->bpm()) } });
        }
    }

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

// A unit's model with setlists of these names, each with tracks of its own.
void setSetlists(KalderDataModel* model, const QStringList& names, const QList<int>& tracks = {})
{
    model->setlists()->clearSetlists();
    for (int k = 0; k < names.size(); ++k) {
        KalderSetlist* setlist = model->setlists()->createSetlist(names.at(k), 0);
        for (int t = 0; t < tracks.value(k, 2); ++t) {
            auto* track = new KalderTrack(setlist);
            track->setName(QStringLiteral("%1 song %2").arg(names.at(k)).arg(t));
            track->setBpm(80 + t);
            setlist->addTrack(track);
        }
        model->setlists()->addSetlist(setlist);
    }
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
QString distinctUnitJson(const QString& padName = QStringLiteral("UNIT"), int pad = 3)
{
    KalderDataModel unit;
    unit.loadFromJson(KalderManager::kDefaultModelPath);
    unit.buttons()->getButton(pad)->setName(padName);
    unit.setlists()->addSetlist(unit.setlists()->createSetlist("Unit show", 0));
    unit.config()->setBrightness(55);
    return unit.toJsonString();
}

QList<int> trackCounts(const KalderDataModel* model)
{
    QList<int> counts;
    for (const KalderSetlist* setlist : model->setlists()->setlists())
        counts << setlist->trackCount();
    return counts;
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
        // The copy replaced (the unit's data copied over it, then a file
        // imported) is heard once per edit, by its session alone.
        f.manager.copyDeviceToCache();
        QTemporaryDir dir;
        const QString path = dir.filePath("pads.dmf");
        QVERIFY(f.manager.exportDataModelToFile(path));
        QVERIFY(f.manager.importDataModelFromFile(path));
        LogCapture log;
        KalderButton* replaced = f.manager.cachedButtons()->getButton(12);
        replaced->setName("AGAIN");
        QVERIFY(f.manager.padsModified());
        QCOMPARE(log.count(QtDebugMsg, "Pads modified flag changed:"), 1);
    }

    void ledColourCountsAtLitPositionsOnly_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("modified");
        for (int position = 0; position < KalderButton::ButtonsPerBank; ++position) {
            const int index = 2 * KalderButton::ButtonsPerMode + KalderButton::ButtonsPerBank + position;
            // MENU and BACK are never written: their edits are undone.
            QTest::addRow("bank position %d", position)
                << index
                << (KalderWritePlan::isWrittenPad(index) && position < KalderButton::FirstUnlitPosition);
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
        // The unit's own field, which no view sets: it reaches the copy only through the session.
        f.state()->editConfiguration(&DeviceConfiguration::setSerialNumber, 987654);
        f.manager.forceDiffCheck();
        QVERIFY(f.manager.configModified());
        QVERIFY(!f.manager.padsModified());
        QVERIFY(!f.manager.setlistsModified());
    }

    void editsWithoutSelectionLandInTheOfflineState()
    {
        Fixture f { QString() };
        f.manager.setBrightness(10);
        QCOMPARE(f.manager.ensureSession(QString())->editedModel()->config()->brightness(), uchar(10));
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

    // What the views reach through the QML engine, as the window's own code
    // does: the unit's data is only shown, the edited copy is what they edit.
    void qmlWritesReachTheEditedCopyOnly_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("copyTakesIt");

        const auto unit = [](const char* tag, const char* statement) {
            QTest::newRow(tag) << QString::fromLatin1(statement) << false;
        };
        unit("unit setlist name", "manager.setlists.getSetlist(0).name = 'Hacked'");
        unit("unit setlist type", "manager.setlists.setlists[1].type = 4");
        unit("unit track name", "manager.setlists.getSetlist(0).getTrack(1).name = 'Hacked'");
        unit("unit track bpm", "manager.setlists.setlists[1].tracks[0].bpm = 200");
        unit("unit track midi note", "manager.setlists.currentSetlist.tracks[2].midiNote = 9");
        unit("unit selected setlist", "manager.setlists.selectedSetlist = 1");
        unit("unit setlist removed", "manager.setlists.removeSetlist(0)");
        unit("unit setlists cleared", "manager.setlists.clearSetlists()");
        unit("unit track added", "manager.setlists.getSetlist(0).addDefaultTrack()");
        unit("unit track moved", "manager.setlists.getSetlist(0).moveTrack(0, 2)");
        unit("unit pad name", "manager.buttons.getButton(3).name = 'Hacked'");
        unit("unit pad colour", "manager.buttons.getButton(3).ledColor = 2");
        unit("unit pad index", "manager.buttons.buttons[3].index = 9");
        unit("unit pad press", "manager.buttons.getButton(3).btnEvent.shortPress = 5");
        unit("unit pad trigger", "manager.buttons.getButton(3).midiTrigger.note = 99");
        unit("unit pad note", "manager.buttons.getButton(0, 0, 3).midiNotes[0].active = true");
        // The edit surface, written the same way, takes it and the flags follow.
        QTest::newRow("copy setlist name")
            << QStringLiteral("manager.cachedSetlists.getSetlist(0).name = 'Mine'") << true;
        QTest::newRow("copy pad name")
            << QStringLiteral("manager.cachedButtons.getButton(3).name = 'Mine'") << true;
    }

    void qmlWritesReachTheEditedCopyOnly()
    {
        QFETCH(QString, statement);
        QFETCH(bool, copyTakesIt);
        Fixture f;
        UnitContent content(QStringLiteral("U"), 40);
        f.readWhole(content.model);
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("manager"), &f.manager);
        const QString unitBefore = f.real()->toJsonString();
        const QString copyBefore = f.cached()->toJsonString();
        QVERIFY(!f.manager.padsModified() && !f.manager.setlistsModified());

        QQmlExpression expression(engine.rootContext(), nullptr, statement);
        expression.evaluate();

        QCOMPARE(f.real()->toJsonString(), unitBefore);
        QCOMPARE(expression.hasError(), !copyTakesIt);
        QCOMPARE(f.cached()->toJsonString() != copyBefore, copyTakesIt);
        QCOMPARE(f.manager.padsModified() || f.manager.setlistsModified(), copyTakesIt);
    }

    // The unit's data read from QML as the views read it, following the unit's changes.
    void qmlShowsTheUnitsData()
    {
        Fixture f;
        UnitContent content(QStringLiteral("U"), 40);
        f.readWhole(content.model);
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("manager"), &f.manager);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml
            QtObject {
                readonly property var db: manager.setlists
                readonly property int count: db.count
                readonly property string setlist: db.setlists[1].name
                readonly property string track: db.getSetlist(0).tracks[2].name
                readonly property string total: db.getSetlist(0).formattedTotalDuration
                readonly property int tracks: db.currentSetlist.trackCount
                readonly property string pad: manager.buttons.getButton(7).name
                readonly property int note: manager.buttons.getButton(7).midiTrigger.note
                readonly property int press: manager.buttons.buttons[7].btnEvent.shortPress
                readonly property bool noteActive: manager.buttons.getButton(7).midiNotes[1].active
            })",
            QUrl());
        std::unique_ptr<QObject> shown(component.create());
        QVERIFY2(shown, qPrintable(component.errorString()));
        const KalderButton* pad = f.real()->buttons()->getButton(7);
        QCOMPARE(shown->property("count").toInt(), 2);
        QCOMPARE(shown->property("setlist").toString(), QStringLiteral("U set 1"));
        QCOMPARE(shown->property("track").toString(), QStringLiteral("U song 2"));
        QCOMPARE(shown->property("total").toString(), QStringLiteral("5:03"));
        QCOMPARE(shown->property("tracks").toInt(), 3);
        QCOMPARE(shown->property("pad").toString(), QStringLiteral("U7"));
        QCOMPARE(shown->property("note").toInt(), int(pad->midiTrigger()->note()));
        QCOMPARE(shown->property("press").toInt(), int(pad->btnEvent()->shortPress()));
        QCOMPARE(shown->property("noteActive").toBool(), pad->midiNotes().at(1)->active());

        // What the unit reports next reaches the bindings.
        f.button(7, { { "name", "NEXT" }, { "triggerNote", 61 } });
        QCOMPARE(shown->property("pad").toString(), QStringLiteral("NEXT"));
        QCOMPARE(shown->property("note").toInt(), 61);
        UnitContent next(QStringLiteral("V"), 40);
        next.model.setlists()->removeSetlist(1);
        f.readWhole(next.model);
        QCOMPARE(shown->property("count").toInt(), 1);
        QCOMPARE(shown->property("track").toString(), QStringLiteral("V song 2"));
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
        f.button(3,
            { { "midiNotes",
                QVariantList { QVariantMap { { "cc", int(KalderDataEnums::CHANNEL_PRESSURE) } } } } });
        f.button(3, { { "midiNotes", notes } });
        const QList<const MidiMessage*> messages = f.real()->buttons()->getButton(3)->midiNotes();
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

    void conflictIsPromptedOnceTheDataSettles()
    {
        Fixture f;
        KalderDataModel read;
        read.loadFromJson(KalderManager::kDefaultModelPath);
        f.readWhole(read);
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        f.manager.cachedButtons()->getButton(4)->setName("MINE");
        // Hundreds of replies, each within the settle time of the last; the unit
        // renamed pad 4 as well.
        for (int i = 0; i < 300; ++i) {
            f.button(i % 216, { { "name", QStringLiteral("U%1").arg(i % 216) } });
            f.clock->advanceMs(KalderManager::kDeviceDataSettleMs / 4);
        }
        QCOMPARE(prompts.size(), 0);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);
        QCOMPARE(prompts.first(), (QVariantList { true, false, false }));
        // Every other pad is the unit's already.
        QCOMPARE(f.manager.cachedButtons()->getButton(5)->name(), QStringLiteral("U5"));

        // While it is open, more data and expiries raise nothing.
        f.button(6, { { "name", "U6" } });
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);
        f.manager.dismissDeviceDataConflict();
        QVERIFY(f.manager.padsModified());
        QCOMPARE(f.manager.cachedButtons()->getButton(4)->name(), QStringLiteral("MINE"));

        // Answered, the same data never prompts again.
        f.button(6, { { "name", "U6" } });
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);

        // A new change of the same field does; Use Kalder Data for the pads leaves the rest of the edits.
        f.manager.setTheme(1);
        f.button(4, { { "name", "NEWER" } });
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 2);
        QSignalSpy cachedButtons(&f.manager, &KalderManager::cachedButtonsChanged);
        f.manager.adoptDeviceData(true, false, false);
        QVERIFY(!f.manager.padsModified());
        QVERIFY(f.manager.configModified());
        QCOMPARE(cachedButtons.size(), 1);
        QCOMPARE(f.manager.cachedButtons()->getButton(4)->name(), QStringLiteral("NEWER"));
        // Edits of the adopted copy are still tracked.
        f.manager.cachedButtons()->getButton(4)->setName("AFTER");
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
        f.manager.cachedSetlists()->addSetlist(f.manager.cachedSetlists()->createSetlist("Show", 1));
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

    // The unit's model fills record by record during a read: with it shown, an
    // export then is refused and the user told, and writes it whole afterwards.
    void exportDuringAReadIsRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("unit.dmf");
        Fixture f;
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        setSetlists(&unit, { "A", "B", "C" }, { 30, 30, 30 });
        f.readWhole(unit);
        f.manager.setShowDeviceData(true);
        f.state()->setUnitReadRunning(true);
        f.setlistInfoOf(unit);
        f.tracksOf(unit, 0, 0, 9);
        QCOMPARE(trackCounts(f.real()), (QList<int> { 9, 0, 0 }));
        QSignalSpy exported(&f.manager, &KalderManager::exportStatsReady);
        QVERIFY(!f.manager.exportDataModelToFile(path));
        QVERIFY(!QFile::exists(path));
        QVERIFY(exported.isEmpty());
        QVERIFY(f.manager.unitNamesNotice().contains("its content is being read"));
        QCOMPARE(f.manager.exportDataModelToJson(), QString());
        // The edited copy is whole: it may be exported at any time.
        f.manager.setShowDeviceData(false);
        QVERIFY(f.manager.exportDataModelToFile(path));

        f.manager.setShowDeviceData(true);
        f.readWhole(unit);
        QVERIFY(f.manager.exportDataModelToFile(path));
        KalderDataModel written;
        QVERIFY(written.loadFromJson(path));
        QCOMPARE(trackCounts(&written), (QList<int> { 30, 30, 30 }));
    }

    // An import is told which of its names the unit cannot hold as they are,
    // for the parts it takes only.
    void importNamesTheNamesTheUnitCannotHold_data()
    {
        QTest::addColumn<bool>("pads");
        QTest::addColumn<bool>("setlists");
        QTest::addColumn<QStringList>("named");
        QTest::newRow("whole file") << true << true
                                    << QStringList { "Pad PLAY (ABLETON, Bank 1)", "Setlist 2",
                                           "Setlist 2, track 1" };
        QTest::newRow("setlists only") << false << true << QStringList { "Setlist 2", "Setlist 2, track 1" };
        QTest::newRow("pads only") << true << false << QStringList { "Pad PLAY (ABLETON, Bank 1)" };
    }
    void importNamesTheNamesTheUnitCannotHold()
    {
        QFETCH(bool, pads);
        QFETCH(bool, setlists);
        QFETCH(QStringList, named);
        QTemporaryDir dir;
        const QString path = dir.filePath("names.dmf");
        KalderDataModel file;
        QVERIFY(file.loadFromJson(KalderManager::kDefaultModelPath));
        file.buttons()->getButton(2)->setName(QStringLiteral("Πάμε"));
        file.buttons()->getButton(0)->setName(QStringLiteral("Μενού")); // never written to the unit
        file.setlists()->addSetlist(file.setlists()->createSetlist("Plain", 0));
        KalderSetlist* greek = file.setlists()->createSetlist(QStringLiteral("Αθήνα"), 1);
        auto* track = new KalderTrack(greek);
        track->setName(QStringLiteral("東京の夜"));
        greek->addTrack(track);
        file.setlists()->addSetlist(greek);
        QVERIFY(file.saveToJson(path));

        Fixture f;
        QSignalSpy notice(&f.manager, &KalderManager::unitNamesNoticeChanged);
        if (pads && setlists)
            QVERIFY(f.manager.importDataModelFromFile(path));
        else
            QVERIFY(f.manager.importSelectiveFromFile(path, pads, setlists, false));
        // With the pads comes the note that MENU stays in the file, on a line of its own.
        QCOMPARE(notice.size(), pads ? 2 : 1);
        QString message = f.manager.unitNamesNotice();
        if (pads) {
            const qsizetype lastLine = message.lastIndexOf(QLatin1Char('\n'));
            QVERIFY2(message.mid(lastLine + 1)
                         .startsWith("1 pads at MENU, BACK and knob positions are kept in the file only"),
                qPrintable(message));
            message = message.left(lastLine);
        }
        QVERIFY(
            message.startsWith(QStringLiteral("The unit cannot hold %1 imported names").arg(named.size())));
        for (const QString& place : std::as_const(named))
            QVERIFY2(message.contains(place + ": \""), qPrintable(message));
        QVERIFY(!message.contains("MENU"));
        // The import keeps the names as the file has them: the user decides.
        if (pads)
            QCOMPARE(f.manager.cachedButtons()->getButton(2)->name(), QStringLiteral("Πάμε"));
        f.manager.dismissUnitNamesNotice();
        QVERIFY(f.manager.unitNamesNotice().isEmpty());
    }

    // A name longer than the unit holds is taken as the unit would hold it, cut
    // to its width, and named; the records alone would refuse it whole.
    void importCutsNamesTooLongForTheUnit_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::newRow("whole import") << true;
        QTest::newRow("selective import") << false;
    }
    void importCutsNamesTooLongForTheUnit()
    {
        QFETCH(bool, whole);
        QTemporaryDir dir;
        KalderDataModel file;
        QVERIFY(file.loadFromJson(KalderManager::kDefaultModelPath));
        QJsonObject root = file.toJsonObject();
        QJsonArray pads = root.value("buttons").toArray();
        QJsonObject pad = pads.at(2).toObject();
        pad.insert("name", "PLAYLONGER"); // 10
        pads[2] = pad;
        root.insert("buttons", pads);
        const QJsonObject track { { "name", "A track name of 25 chars." }, { "key", "Abmaj7" },
            { "bpm", 120 }, { "length", 3 }, { "note", 0 } };
        const QJsonObject setlist { { "name", "Setlist name 21 chars" }, { "type", 0 },
            { "tracks", QJsonArray { track } }, { "tracksNum", 1 } };
        root.insert("setLists",
            QJsonObject {
                { "n", 1 }, { "sel", 0 }, { "selTrack", 0 }, { "setList", QJsonArray { setlist } } });
        const QString path = writeFile(dir, QJsonDocument(root).toJson());

        Fixture f;
        if (whole)
            QVERIFY(f.manager.importDataModelFromFile(path));
        else
            QVERIFY(f.manager.importSelectiveFromFile(path, true, true, false));
        QCOMPARE(f.manager.cachedButtons()->getButton(2)->name(), QStringLiteral("PLAYLO"));
        const KalderSetlist* imported = f.manager.cachedSetlists()->getSetlist(0);
        QVERIFY(imported);
        QCOMPARE(imported->name(), QStringLiteral("Setlist name"));
        QCOMPARE(imported->getTrack(0)->name(), QStringLiteral("A track name of 25 c"));
        QCOMPARE(imported->getTrack(0)->key(), QStringLiteral("Abmaj"));
        const QString message = f.manager.unitNamesNotice();
        QVERIFY2(message.startsWith("The unit cannot hold 4 imported names"), qPrintable(message));
        for (const QString& named :
            { QStringLiteral("Pad PLAY (ABLETON, Bank 1): \"PLAYLONGER\" as \"PLAYLO\""),
                QStringLiteral("Setlist 1: \"Setlist name 21 chars\" as \"Setlist name\""),
                QStringLiteral("Setlist 1, track 1: \"A track name of 25 chars"),
                QStringLiteral("Setlist 1, track 1 key: \"Abmaj7\" as \"Abmaj\"") })
            QVERIFY2(message.contains(named), qPrintable(message));
    }

    // The unit holds eight setlists: a file of twelve keeps the first eight and
    // names the four left out.
    void importNamesTheSetlistsLeftOut_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::newRow("whole import") << true;
        QTest::newRow("selective import") << false;
    }
    void importNamesTheSetlistsLeftOut()
    {
        QFETCH(bool, whole);
        QTemporaryDir dir;
        KalderDataModel file;
        QVERIFY(file.loadFromJson(KalderManager::kDefaultModelPath));
        QJsonObject root = file.toJsonObject();
        QJsonArray list;
        for (int k = 1; k <= 12; ++k)
            list.append(QJsonObject { { "name", QStringLiteral("Show %1").arg(k) }, { "type", 0 },
                { "tracks", QJsonArray() }, { "tracksNum", 0 } });
        root.insert(
            "setLists", QJsonObject { { "n", 12 }, { "sel", 0 }, { "selTrack", 0 }, { "setList", list } });
        const QString path = writeFile(dir, QJsonDocument(root).toJson());

        Fixture f;
        QSignalSpy notes(&f.manager, &KalderManager::importNoteReady);
        if (whole)
            QVERIFY(f.manager.importDataModelFromFile(path));
        else
            QVERIFY(f.manager.importSelectiveFromFile(path, false, true, false));
        QCOMPARE(f.manager.cachedSetlists()->count(), SetlistDatabase::MaxSetlists);
        QCOMPARE(f.manager.cachedSetlists()->getSetlist(7)->name(), QStringLiteral("Show 8"));
        const QString message = f.manager.unitNamesNotice();
        QVERIFY2(message.contains("4 setlists of the file were left out: the unit holds at most 8 "
                                  "(\"Show 9\", \"Show 10\", \"Show 11\", \"Show 12\")"),
            qPrintable(message));
        QCOMPARE(notes.size(), 1);
    }

    // A file the import cannot read changes nothing and says why, where the user
    // is, as a failed export does.
    void importThatFailsSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file there
        QTest::addColumn<QString>("why");
        KalderDataModel file;
        QVERIFY(file.loadFromJson(KalderManager::kDefaultModelPath));
        const QByteArray whole = QJsonDocument(file.toJsonObject()).toJson();
        QJsonObject noList = file.toJsonObject();
        noList.insert("setLists", QJsonObject { { "n", 1 }, { "sel", 0 } });
        QTest::newRow("cut short") << whole.left(whole.size() / 2) << "";
        QTest::newRow("in UTF-16")
            << QByteArray("\xff\xfe", 2)
                + QByteArray(reinterpret_cast<const char*>(QString::fromUtf8(whole).utf16()), whole.size() * 2)
            << "";
        QTest::newRow("no setlist array") << QJsonDocument(noList).toJson() << "setLists";
        QTest::newRow("no such file") << QByteArray() << "there is no such file";
    }
    void importThatFailsSaysWhy()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString path = content.isEmpty() ? dir.filePath("gone.json") : writeFile(dir, content);
        for (const bool whole : { true, false }) {
            Fixture f;
            f.manager.cachedButtons()->getButton(4)->setName("MINE");
            const int setlists = f.manager.cachedSetlists()->count();
            QSignalSpy errors(&f.manager, &KalderManager::errorOccurred);
            QVERIFY(whole ? !f.manager.importDataModelFromFile(path)
                          : !f.manager.importSelectiveFromFile(path, true, true, true));
            QCOMPARE(errors.size(), 1);
            const QString message = errors.first().at(0).toString();
            QVERIFY2(message.startsWith(path + " could not be imported: ") && message.contains(why)
                    && message.endsWith(". Nothing was changed.")
                    && !message.contains("could not be imported: . "),
                qPrintable(message));
            QVERIFY2(f.manager.unitNamesNotice().contains(message), qPrintable(f.manager.unitNamesNotice()));
            QCOMPARE(f.manager.cachedButtons()->getButton(4)->name(), QStringLiteral("MINE"));
            QCOMPARE(f.manager.cachedSetlists()->count(), setlists);
        }
    }

    // A setlist on the unit holds 120 tracks: a file's setlist with more keeps the
    // first 120, and the note names each setlist that lost tracks, and how many;
    // one of exactly 120 loses none and is not named.
    void importNamesTheSetlistsThatLostTracks_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::newRow("whole import") << true;
        QTest::newRow("selective import") << false;
    }
    void importNamesTheSetlistsThatLostTracks()
    {
        QFETCH(bool, whole);
        QTemporaryDir dir;
        KalderDataModel file;
        QVERIFY(file.loadFromJson(KalderManager::kDefaultModelPath));
        QJsonObject root = file.toJsonObject();
        const auto setlist = [](const QString& name, int tracks) {
            QJsonArray list;
            for (int t = 0; t < tracks; ++t)
                list.append(QJsonObject { { "name", QStringLiteral("T%1").arg(t + 1) } });
            return QJsonObject { { "name", name }, { "type", 0 }, { "tracks", list }, { "tracksNum", tracks } };
        };
        const QJsonArray list { setlist("Long", 125), setlist("Full", KalderSetlist::MaxTracks),
            setlist("Longer", 200), setlist("Empty", 0) };
        root.insert("setLists", QJsonObject { { "n", 4 }, { "sel", 0 }, { "selTrack", 0 }, { "setList", list } });
        const QString path = writeFile(dir, QJsonDocument(root).toJson());

        Fixture f;
        QSignalSpy notes(&f.manager, &KalderManager::importNoteReady);
        if (whole)
            QVERIFY(f.manager.importDataModelFromFile(path));
        else
            QVERIFY(f.manager.importSelectiveFromFile(path, false, true, false));
        QCOMPARE(f.manager.cachedSetlists()->count(), 4);
        for (int s : { 0, 1, 2 })
            QCOMPARE(f.manager.cachedSetlists()->getSetlist(s)->trackCount(), KalderSetlist::MaxTracks);
        QCOMPARE(f.manager.cachedSetlists()->getSetlist(3)->trackCount(), 0);
        const QString message = f.manager.unitNamesNotice();
        QVERIFY2(message.contains("Tracks of the file were left out: a setlist on the unit holds at most 120 "
                                  "(\"Long\" lost 5, \"Longer\" lost 80)"),
            qPrintable(message));
        QVERIFY2(!message.contains("Full"), qPrintable(message));
        QCOMPARE(notes.size(), 1);
    }

    // No read gives the setlist selection and no write sends it (nor does a
    // file carry it in): the selection moved alone leaves nothing to send.
    void aSelectionAloneIsNoChangeToSend()
    {
        Fixture f;
        QVERIFY(f.manager.cachedSetlists()->setSelectedSetlist(2));
        QVERIFY(f.manager.cachedSetlists()->setSelectedTrack(5));
        f.manager.checkSetlistsDirty();
        QVERIFY(!f.manager.setlistsModified());
        // A real change is one all the same.
        f.manager.cachedSetlists()->addSetlist(f.manager.cachedSetlists()->createSetlist("Added", 0));
        f.manager.checkSetlistsDirty();
        QVERIFY(f.manager.setlistsModified());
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
        file.buttons()->getButton(2)->setName("FILE");
        file.setlists()->addSetlist(file.setlists()->createSetlist("FromFile", 0));
        file.config()->setTheme(1);
        QVERIFY(file.saveToJson(path));

        Fixture f;
        const KalderButton* button = f.manager.cachedButtons()->getButton(2);
        const QString oldName = button->name();
        const int oldSetlists = f.manager.cachedSetlists()->count();
        QSignalSpy stats(&f.manager, &KalderManager::importStatsReady);
        QSignalSpy cachedButtons(&f.manager, &KalderManager::cachedButtonsChanged);
        QSignalSpy theme(&f.manager, &KalderManager::themeChanged);
        QVERIFY(f.manager.importSelectiveFromFile(path, pads, setlists, config));
        QCOMPARE(f.manager.cachedButtons()->getButton(2)->name(), pads ? QStringLiteral("FILE") : oldName);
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
        f.manager.cachedButtons()->getButton(3)->setName("MINE");
        f.manager.cachedSetlists()->addSetlist(f.manager.cachedSetlists()->createSetlist("Mine", 0));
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
        f.manager.cachedSetlists()->addSetlist(f.manager.cachedSetlists()->createSetlist("Mine", 0));
        const QString pad1 = f.manager.cachedButtons()->getButton(1)->name();

        // Pads only: entries that hold no field change nothing, every other area
        // and pad kept (MENU and BACK, never written, stay the unit's).
        const QString pad0 = f.manager.cachedButtons()->getButton(0)->name();
        const QString pad2 = f.manager.cachedButtons()->getButton(2)->name();
        QVERIFY(f.manager.importDataModelFromFile(writeFile(dir, R"({"buttons": [{}, {}, {}]})")));
        QCOMPARE(f.manager.cachedButtons()->getButton(2)->name(), pad2);
        QCOMPARE(f.manager.cachedButtons()->getButton(0)->name(), pad0);
        QCOMPARE(f.manager.cachedButtons()->getButton(1)->name(), pad1);
        QCOMPARE(f.manager.cachedButtons()->getButton(20)->name(), QStringLiteral("MINE"));
        QCOMPARE(f.manager.brightness(), 33);
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), QStringList { "Mine" });

        // Configuration only: the keys the file holds, every other one kept.
        QVERIFY(f.manager.importDataModelFromFile(writeFile(dir, R"({"config": {"theme": 1}})")));
        QCOMPARE(f.manager.theme(), 1);
        QCOMPARE(f.manager.brightness(), 33);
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

        // A pad's record and a parameter are whole in themselves and follow at once;
        // setlists wait for a whole read.
        f.button(7, { { "name", "B7" } });
        f.parameters({ { "brightness", 60 } });
        f.setlistInfo({ setlistEntry(0, "Read"), setlistEntry(1, "Again") });
        f.track(0, { { "setlistNumber", 1 }, { "name", "T1" } });
        QCOMPARE(f.manager.cachedButtons()->getButton(7)->name(), QStringLiteral("B7"));
        QCOMPARE(f.manager.brightness(), 60);
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), (QStringList { "Unit show" }));
        QVERIFY(!f.manager.padsModified());
        QVERIFY(!f.manager.setlistsModified());
        QVERIFY(!f.manager.configModified());
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);

        // An edit keeps its own field; the others still follow, and only a field
        // the unit changed as well is asked about.
        f.manager.setTheme(1);
        f.button(8, { { "name", "NEW" } });
        f.parameters({ { "theme", 0 }, { "brightness", 65 } });
        QCOMPARE(f.manager.cachedButtons()->getButton(8)->name(), QStringLiteral("NEW"));
        QCOMPARE(f.manager.theme(), 1);
        QCOMPARE(f.manager.brightness(), 65);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
        f.manager.setBrightness(20);
        f.parameters({ { "brightness", 70 } });
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);
        QCOMPARE(prompts.first(), (QVariantList { false, false, true }));
        QCOMPARE(f.manager.brightness(), 20);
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
            f.manager.cachedButtons()->getButton(4)->setName("MINE");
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
        QCOMPARE(f.manager.cachedButtons()->getButton(4)->name(),
            pads ? QStringLiteral("MINE") : f.real()->buttons()->getButton(4)->name());
        QCOMPARE(f.manager.cachedButtons()->getButton(3)->name(), QStringLiteral("UNIT"));
        QCOMPARE(setlistNames(f.manager.cachedSetlists()),
            setlists ? (QStringList { "Unit show", "Mine" }) : QStringList { "Unit show" });
        const bool editedBrightness = config && edit != "loop lengths";
        QCOMPARE(f.manager.brightness(), editedBrightness ? brightness : 55);
        QCOMPARE(f.manager.loopCreate() == loops, edit == "loop lengths");
        QCOMPARE(f.manager.padsModified(), pads);
        QCOMPARE(f.manager.setlistsModified(), setlists);
        QCOMPARE(f.manager.configModified(), config);
        // Nothing the unit held was read before the edit: no field changed on both sides.
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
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
        f.manager.cachedButtons()->getButton(4)->setName("MINE");
        f.manager.setBrightness(30);
        if (!asSnapshot || midRead) {
            if (!midRead) {
                f.unitParameters(unit.model);
                f.unitPads(unit.model, 0, kFirstHalf);
            }
            f.unitPads(unit.model, kFirstHalf, ButtonConfiguration::ButtonCount);
            f.unitSetlists(unit.model);
        }
        // A read ends with the whole model; only that is the unit's data for the copy.
        f.snapshotOf(unit.model);
        QCOMPARE(f.real()->buttons()->getButton(215)->name(), QStringLiteral("U215"));
        QVERIFY(*f.real()->setlists() == *unit.model.setlists());

        // Only what the user edited differs from what the unit sent.
        QCOMPARE(f.manager.cachedButtons()->getButton(4)->name(), QStringLiteral("MINE"));
        QCOMPARE(padsUnlikeTheUnit(f.cached(), f.real(), 4), 0);
        QVERIFY(*f.cached()->setlists() == *f.real()->setlists());
        QCOMPARE(f.manager.brightness(), 30);
        QCOMPARE(f.manager.theme(), 1);
        QVERIFY(!f.manager.setlistsModified());
        // After an earlier read the unit changed both edited fields too: those are
        // asked about. Without one nothing the unit held was known.
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        if (editMade == "after a snapshot") {
            QCOMPARE(prompts.size(), 1);
            QCOMPARE(prompts.first(), (QVariantList { true, false, true }));
        } else {
            QCOMPARE(prompts.size(), 0);
        }
    }

    void setlistsWaitForTheWholeRead()
    {
        Fixture f;
        UnitContent unit("U", 55);
        f.snapshotOf(unit.model);
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), (QStringList { "U set 0", "U set 1" }));
        f.manager.cachedSetlists()->getSetlist(0)->setName("Mine");

        // The unit's setlists arrive again, changed, one by one: the unit's model
        // shows them, the copy waits for the read's end.
        f.setlistInfo({ setlistEntry(0, "U set 0"), setlistEntry(1, "Later"), setlistEntry(2, "New") });
        f.track(0, { { "setlistNumber", 1 }, { "name", "Late song" } });
        QCOMPARE(setlistNames(f.real()->setlists()), (QStringList { "U set 0", "Later", "New" }));
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), (QStringList { "Mine", "U set 1" }));
        QCOMPARE(f.manager.cachedSetlists()->getSetlist(0)->trackCount(), 3);

        // The whole read: the edited setlist keeps the user's name, the others are the unit's.
        unit.model.setlists()->getSetlist(1)->setName("Later");
        unit.model.setlists()->addSetlist(unit.model.setlists()->createSetlist("New", 0));
        f.snapshotOf(unit.model);
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), (QStringList { "Mine", "Later", "New" }));
        QCOMPARE(f.manager.cachedSetlists()->getSetlist(0)->trackCount(), 3);
        QCOMPARE(f.manager.cachedSetlists()->getSetlist(1)->trackCount(), 2);
        QVERIFY(f.manager.setlistsModified());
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
                writeFile(dir, R"({"buttons": [{}, {}, {"name": "FILE"}], "config": {"brightness": 30}})")));
        } else {
            f.manager.cachedButtons()->getButton(4)->setName("MINE");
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
        f.manager.cachedSetlists()->addSetlist(f.manager.cachedSetlists()->createSetlist("Mine", 0));
        const QString pad1 = f.manager.cachedButtons()->getButton(1)->name();
        QVERIFY(f.manager.importSelectiveFromFile(
            writeFile(dir, R"({"buttons": [{}, {}, {"name": "FILE"}]})"), true, true, true));
        QCOMPARE(f.manager.cachedButtons()->getButton(2)->name(), QStringLiteral("FILE"));
        QCOMPARE(f.manager.cachedButtons()->getButton(1)->name(), pad1);
        QCOMPARE(f.manager.cachedButtons()->getButton(5)->name(), QStringLiteral("MINE5"));
        QCOMPARE(f.manager.cachedButtons()->getButton(200)->name(), QStringLiteral("M200"));
        QCOMPARE(f.manager.brightness(), 30);
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), QStringList { "Mine" });

        // A pad list without pads reads nothing and says so.
        LogCapture log;
        QVERIFY(!f.manager.importSelectiveFromFile(writeFile(dir, R"({"buttons": []})"), true, false, false));
        QVERIFY(log.contains(QtWarningMsg, "Document key buttons holds no pads"));
        QCOMPARE(f.manager.cachedButtons()->getButton(2)->name(), QStringLiteral("FILE"));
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
        QByteArray content(R"({"buttons": [{}, {}, {"name": "BIG"}]})");
        content.append(QByteArray(size - content.size(), ' '));
        const QString path = writeFile(dir, content);
        QVERIFY(!path.isEmpty());
        Fixture f;
        const QString before = f.cached()->toJsonString();
        LogCapture log;
        QCOMPARE(f.manager.importDataModelFromFile(path), accepted);
        QCOMPARE(f.manager.importSelectiveFromFile(path, true, true, true), accepted);
        if (accepted) {
            QCOMPARE(f.manager.cachedButtons()->getButton(2)->name(), QStringLiteral("BIG"));
            return;
        }
        QVERIFY(log.contains(QtWarningMsg, "File is larger than 8388608 bytes"));
        QVERIFY(log.contains(QtWarningMsg, "Failed to import data model from:"));
        QVERIFY(log.contains(QtWarningMsg, "Failed to parse import file:"));
        QVERIFY(!log.contains(QtWarningMsg, "JSON parse error"));
        QCOMPARE(f.cached()->toJsonString(), before);
    }

    // A read that fails or is cut never becomes the unit's data, in the unit's
    // model or in the copy; an edit made meanwhile goes out on the last whole read.
    void cutReadKeepsTheLastCompleteRead()
    {
        Fixture f;
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        setSetlists(&unit, { "Set 0", "Set 1", "Set 2" }, { 10, 12, 8 });
        f.readWhole(unit);
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        // The unit reports a change and stops answering after four tracks.
        f.setlistInfoOf(unit);
        f.tracksOf(unit, 0, 0, 4);
        f.manager.cachedSetlists()->getSetlist(1)->setName("Renamed");
        f.readFailed();
        for (const KalderDataModel* model : { f.real(), static_cast<const KalderDataModel*>(f.cached()) }) {
            QCOMPARE(model->setlists()->count(), 3);
            QCOMPARE(model->setlists()->getSetlist(0)->trackCount(), 10);
            QCOMPARE(model->setlists()->getSetlist(1)->trackCount(), 12);
            QCOMPARE(model->setlists()->getSetlist(2)->trackCount(), 8);
        }
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), (QStringList { "Set 0", "Renamed", "Set 2" }));
        QVERIFY(f.manager.setlistsModified());
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
    }

    // Whatever the copy showed before the unit's data was read (defaults, or the
    // last read before a replug), after the read only what the user changed
    // differs from the unit.
    void editsBeforeAReadKeepOnlyWhatTheUserChanged_data()
    {
        QTest::addColumn<bool>("replug");
        QTest::addColumn<int>("pad");
        QTest::newRow("before the first read") << false << 3;
        QTest::newRow("after a replug") << true << 4;
    }

    void editsBeforeAReadKeepOnlyWhatTheUserChanged()
    {
        QFETCH(bool, replug);
        QFETCH(int, pad);
        Fixture f;
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        KalderButton* button = unit.buttons()->getButton(pad);
        button->setLedColor(KalderDataEnums::Color(4));
        button->midiTrigger()->setNote(4);
        button->midiTrigger()->setChannel(4);
        const QJsonObject unitPad = button->toJson();
        if (replug) {
            f.readWhole(unit);
            f.replug();
            // The last complete read is still what the copy and the unit's model show.
            QCOMPARE(f.cached()->buttons()->getButton(pad)->toJson(), unitPad);
            QCOMPARE(f.real()->buttons()->getButton(pad)->toJson(), unitPad);
        }
        f.manager.cachedButtons()->getButton(pad)->setName("MINE");
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        f.readWhole(unit);
        QJsonObject expected = unitPad;
        expected.insert("name", "MINE");
        QCOMPARE(f.cached()->buttons()->getButton(pad)->toJson(), expected);
        QCOMPARE(padsUnlikeTheUnit(f.cached(), f.real(), pad), 0);
        QVERIFY(*f.cached()->config() == *f.real()->config());
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
        QVERIFY(f.manager.padsModified());
    }

    void trackEditedWhileTheTracksArrive()
    {
        Fixture f;
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        setSetlists(&unit, { "Show" }, { 30 });
        f.readWhole(unit);
        auto* added = new KalderTrack(unit.setlists()->getSetlist(0));
        added->setName("Encore");
        unit.setlists()->getSetlist(0)->addTrack(added);
        f.setlistInfoOf(unit);
        f.tracksOf(unit, 0, 0, 3);
        f.manager.cachedSetlists()->getSetlist(0)->getTrack(0)->setName("Opener");
        f.tracksOf(unit, 0, 3, 31);
        f.readWhole(unit);
        const KalderSetlist* copy = f.manager.cachedSetlists()->getSetlist(0);
        QCOMPARE(copy->trackCount(), 31);
        QCOMPARE(copy->getTrack(0)->name(), QStringLiteral("Opener"));
        for (int t = 1; t < 31; ++t)
            QVERIFY(*copy->getTrack(t) == *unit.setlists()->getSetlist(0)->getTrack(t));
    }

    // The user's setlist change goes to the setlist it was made on, wherever the
    // unit's read puts it, and no untouched setlist of either side is lost.
    void setlistsOfBothSidesSurviveARead_data()
    {
        QTest::addColumn<bool>("readBefore");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("added before the first read")
            << false << QStringList() << "add Gig" << QStringList { "A", "B", "C" }
            << QStringList { "A", "B", "C", "Gig" };
        QTest::newRow("added while the unit renames")
            << true << QStringList { "A", "B", "C" } << "add Gig" << QStringList { "New A", "B", "C" }
            << QStringList { "New A", "B", "C", "Gig" };
        QTest::newRow("renamed while the unit deletes another")
            << true << QStringList { "Set 0", "Set 1", "Set 2" } << "rename 1"
            << QStringList { "Set 1", "Set 2" } << QStringList { "Edited1", "Set 2" };
        QTest::newRow("removed while the unit adds")
            << true << QStringList { "A", "B" } << "remove 0" << QStringList { "A", "B", "C" }
            << QStringList { "B", "C" };
    }

    void setlistsOfBothSidesSurviveARead()
    {
        QFETCH(bool, readBefore);
        QFETCH(QStringList, before);
        QFETCH(QString, edit);
        QFETCH(QStringList, after);
        QFETCH(QStringList, expected);
        Fixture f;
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        if (readBefore) {
            setSetlists(&unit, before);
            f.readWhole(unit);
        }
        SetlistDatabase* copy = f.manager.cachedSetlists();
        if (edit == "add Gig")
            copy->addSetlist(copy->createSetlist("Gig", 0));
        else if (edit == "rename 1")
            copy->getSetlist(1)->setName("Edited1");
        else
            copy->removeSetlist(0);
        // The unit's change: a setlist renamed keeps its tracks.
        KalderDataModel changed;
        changed.loadFromJson(KalderManager::kDefaultModelPath);
        setSetlists(&changed, after);
        if (after.value(0) == "New A") {
            setSetlists(&changed, { "A", "B", "C" });
            changed.setlists()->getSetlist(0)->setName("New A");
        }
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        f.readWhole(changed);
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), expected);
        for (const KalderSetlist* s : f.manager.cachedSetlists()->setlists())
            QCOMPARE(s->trackCount(), s->name() == "Gig" ? 0 : 2);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
    }

    // A field both the user and the unit changed is asked about; the unit's other
    // new fields are in the copy whatever the answer.
    void conflictsAreTheFieldsBothChanged_data()
    {
        QTest::addColumn<bool>("sameField");
        QTest::addColumn<bool>("useUnitData");
        QTest::newRow("other field") << false << false;
        QTest::newRow("same field, Keep My Data") << true << false;
        QTest::newRow("same field, Use Kalder Data") << true << true;
    }

    void conflictsAreTheFieldsBothChanged()
    {
        QFETCH(bool, sameField);
        QFETCH(bool, useUnitData);
        Fixture f;
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        unit.buttons()->getButton(4)->setLedColor(KalderDataEnums::Color(4));
        f.readWhole(unit);
        f.manager.cachedButtons()->getButton(4)->setName("MINE");
        unit.buttons()->getButton(4)->setLedColor(KalderDataEnums::Color(9));
        if (sameField)
            unit.buttons()->getButton(4)->setName("UNIT");
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        f.readWhole(unit);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), sameField ? 1 : 0);
        if (sameField) {
            QCOMPARE(prompts.first(), (QVariantList { true, false, false }));
            if (useUnitData)
                f.manager.adoptDeviceData(true, false, false);
            else
                f.manager.dismissDeviceDataConflict();
        }
        const KalderButton* pad = f.manager.cachedButtons()->getButton(4);
        QCOMPARE(pad->name(), useUnitData ? QStringLiteral("UNIT") : QStringLiteral("MINE"));
        QCOMPARE(int(pad->ledColor()), 9);
        QCOMPARE(f.manager.padsModified(), !useUnitData);
        // Answered: the same data asks nothing again.
        f.readWhole(unit);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), sameField ? 1 : 0);
    }

    // A conflict that arises while the prompt is open was not shown: the answer
    // leaves it, and it is asked about next, on its own.
    void aConflictArisingWhileThePromptIsOpenIsAskedNext_data()
    {
        QTest::addColumn<bool>("useUnitData");
        QTest::newRow("Keep My Data") << false;
        QTest::newRow("Use Kalder Data") << true;
    }

    void aConflictArisingWhileThePromptIsOpenIsAskedNext()
    {
        QFETCH(bool, useUnitData);
        Fixture f;
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        unit.config()->setBrightness(10);
        f.readWhole(unit);
        f.manager.cachedButtons()->getButton(4)->setName("MINE");
        f.manager.setBrightness(20);
        unit.buttons()->getButton(4)->setName("UNIT");
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        f.readWhole(unit);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);
        QCOMPARE(prompts.first(), (QVariantList { true, false, false }));

        // The prompt is still open when the unit's brightness changes too.
        unit.config()->setBrightness(30);
        f.readWhole(unit);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);
        if (useUnitData)
            f.manager.adoptDeviceData(true, false, false);
        else
            f.manager.dismissDeviceDataConflict();
        QTRY_COMPARE(prompts.size(), 2);
        QCOMPARE(prompts.at(1), (QVariantList { false, false, true }));
        QCOMPARE(f.manager.cachedButtons()->getButton(4)->name(),
            useUnitData ? QStringLiteral("UNIT") : QStringLiteral("MINE"));
        QCOMPARE(int(f.cached()->config()->brightness()), 20);
        f.manager.adoptDeviceData(false, false, true);
        QCOMPARE(int(f.cached()->config()->brightness()), 30);
        f.readWhole(unit);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCoreApplication::processEvents();
        QCOMPARE(prompts.size(), 2);
    }

    // An import changes what the file holds and nothing else: configuration keys
    // the file lacks keep the unit's values.
    void partialConfigImportChangesOnlyItsKeys_data()
    {
        QTest::addColumn<bool>("selective");
        QTest::newRow("whole import") << false;
        QTest::newRow("selective import") << true;
    }

    void partialConfigImportChangesOnlyItsKeys()
    {
        QFETCH(bool, selective);
        QTemporaryDir dir;
        Fixture f;
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        DeviceConfiguration* config = unit.config();
        config->setTheme(1);
        config->setKalmode(KalderDataEnums::TrackMode(3));
        config->setBankLock(true);
        config->setAltDisplay(KalderDataEnums::AltDisplay(2));
        config->setMidiInActive(true);
        config->setShowTrackNumber(true);
        config->setErrorOnDuplicate(true);
        config->setBankIndex(2);
        config->setLoopOnBeat(true);
        f.readWhole(unit);
        const QString file = writeFile(dir, R"({"config":{"brightness":50}})");
        QVERIFY(selective ? f.manager.importSelectiveFromFile(file, false, false, true)
                          : f.manager.importDataModelFromFile(file));
        QJsonObject expected = config->toJson();
        expected.insert("brightness", 50);
        QCOMPARE(f.cached()->config()->toJson(), expected);
        QVERIFY(f.manager.configModified());
    }

    // Values of a file that the unit does not take are left as they were and
    // named in the import's note, as cut names are; the import still succeeds,
    // and names only what the chosen parts hold.
    void valuesAnImportCannotTakeAreNamed_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("padsOnly");
        QTest::addColumn<QStringList>("named");
        QTest::newRow("brightness 150") << R"({"config":{"brightness":150}})" << false
                                        << QStringList { "Configuration: brightness 150 (takes 0 to 100)" };
        QTest::newRow("theme 2") << R"({"config":{"theme":2,"brightness":40}})" << false
                                 << QStringList { "Configuration: theme 2 (takes 0 to 1)" };
        QTest::newRow("a brightness that is no number")
            << R"({"config":{"brightness":"bright","theme":1}})" << false
            << QStringList { "Configuration: brightness \"bright\" (takes a whole number)" };
        QTest::newRow("pad colour 99")
            << R"({"buttons":[{},{},{},{"ledColor":99}]})" << false
            << QStringList { "Pad PREV (ABLETON, Bank 1): ledColor 99 (takes 0 to 9)" };
        QTest::newRow("trigger note 200")
            << R"({"buttons":[{},{},{},{"midiTrigger":{"note":200}}]})" << false
            << QStringList { "Pad PREV (ABLETON, Bank 1): midiTrigger note 200 (takes 0 to 127)" };
        QTest::newRow("a track's bpm 300")
            << R"({"setLists":{"setList":[{"name":"Gig","tracks":[{"name":"A"},{"name":"B","bpm":300}]}]}})"
            << false << QStringList { "Setlist 1, track 2: bpm 300 (takes 0 to 255)" };
        QTest::newRow("pads chosen, the configuration left in the file")
            << R"({"config":{"brightness":150},"buttons":[{},{},{},{"ledColor":99}]})" << true
            << QStringList { "Pad PREV (ABLETON, Bank 1): ledColor 99 (takes 0 to 9)" };
    }

    void valuesAnImportCannotTakeAreNamed()
    {
        QFETCH(QString, file);
        QFETCH(bool, padsOnly);
        QFETCH(QStringList, named);
        QTemporaryDir dir;
        Fixture f;
        const QString before = f.cached()->toJsonString();
        QSignalSpy notes(&f.manager, &KalderManager::importNoteReady);
        const QString path = writeFile(dir, file.toUtf8());
        QVERIFY(padsOnly ? f.manager.importSelectiveFromFile(path, true, false, false)
                         : f.manager.importSelectiveFromFile(path, true, true, true));
        QString note;
        for (const QList<QVariant>& n : std::as_const(notes)) {
            if (n.first().toString().contains("outside what the unit takes"))
                note = n.first().toString();
        }
        QVERIFY2(!note.isEmpty(), "no note names the values left out");
        QVERIFY2(
            note.startsWith(QStringLiteral("%1 values of the file").arg(named.size())), qPrintable(note));
        for (const QString& name : std::as_const(named))
            QVERIFY2(note.contains(name), qPrintable(note));
        QVERIFY(!note.contains("brightness 150") || named.join(QString()).contains("brightness 150"));
        QVERIFY(f.manager.unitNamesNotice().contains(note));
        // What the file's refused value stood for kept the copy's value.
        KalderDataModel was;
        QVERIFY(was.loadFromJsonString(before));
        QCOMPARE(int(f.cached()->config()->brightness()),
            file.contains("\"brightness\":40") ? 40 : int(was.config()->brightness()));
        QCOMPARE(int(f.cached()->config()->theme()),
            file.contains("\"theme\":1") ? 1 : int(was.config()->theme()));
        QCOMPARE(f.cached()->buttons()->getButton(3)->ledColor(), was.buttons()->getButton(3)->ledColor());
        QCOMPARE(f.cached()->buttons()->getButton(3)->midiTrigger()->note(),
            was.buttons()->getButton(3)->midiTrigger()->note());
    }

    // An export that fails (a full disk, a read-only disk, a folder the user may
    // not write in) says so where the user looks, naming the cause, and the file
    // already there stays whole.
    void aFailedExportIsToldWithItsCause_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("named");
        QTest::newRow("full disk") << "full"
                                   << "the disk is full|No space left on device|File too large";
        QTest::newRow("read-only disk") << "read-only"
                                        << "read-only|Read-only file system";
        QTest::newRow("no permission") << "permission"
                                       << "Permission denied|no permission";
    }

    void aFailedExportIsToldWithItsCause()
    {
        QFETCH(QString, cause);
        QFETCH(QString, named);
        if (cause == "permission" && Unprivileged::isRoot()) {
            QString output;
            QVERIFY2(Unprivileged::rerunCurrentTest(output), qPrintable(output));
            return;
        }
        std::optional<SmallDisk> disk;
        QTemporaryDir dir;
        if (cause != "permission") {
            disk.emplace();
            QVERIFY(disk->isValid());
            if (cause == "read-only" && !disk->isTmpfs())
                QSKIP("a read-only disk needs a tmpfs, which needs root");
        }
        const QString folder = disk ? disk->path() : dir.path();
        const QString path = folder + QStringLiteral("/unit.dmf");
        Fixture f;
        QVERIFY(f.manager.exportDataModelToFile(path));
        const auto onDisk = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = onDisk();
        QVERIFY(!before.isEmpty());
        f.manager.cachedButtons()->getButton(3)->setName("NEW");
        if (cause == "full")
            QVERIFY(disk->fill());
        else if (cause == "read-only")
            QVERIFY(disk->setReadOnly(true));
        else
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        QSignalSpy errors(&f.manager, &KalderManager::errorOccurred);
        const bool exported = f.manager.exportDataModelToFile(path);
        if (cause == "full")
            disk->release();
        else if (cause == "read-only")
            QVERIFY(disk->setReadOnly(false));
        else
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(!exported);
        QCOMPARE(errors.size(), 1);
        const QString message = errors.first().first().toString();
        QVERIFY2(message.contains(path), qPrintable(message));
        QVERIFY2(message.contains(QRegularExpression(named)), qPrintable(message));
        QVERIFY2(!message.contains("Unknown error"), qPrintable(message));
        QVERIFY(f.manager.unitNamesNotice().contains(message));
        QCOMPARE(onDisk(), before);
    }

    // MENU, BACK and the knob positions are never written: imported, they are no
    // change to send, and the import says they stayed in the file.
    void importedPadsTheUnitIsNeverWrittenWithAreNoChange()
    {
        QTemporaryDir dir;
        Fixture f;
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        f.readWhole(unit);
        KalderDataModel file;
        file.loadFromJson(KalderManager::kDefaultModelPath);
        for (KalderButton* b : file.buttons()->buttons()) {
            if (!KalderWritePlan::isWrittenPad(b->index()))
                b->setName(QStringLiteral("F%1").arg(b->index()));
        }
        QSignalSpy notes(&f.manager, &KalderManager::importNoteReady);
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        QVERIFY(f.manager.importDataModelFromFile(writeFile(dir, file.toJsonString().toUtf8())));
        QVERIFY(!f.manager.padsModified());
        QCOMPARE(notes.size(), 1);
        QVERIFY(notes.first().first().toString().startsWith(
            "120 pads at MENU, BACK and knob positions are kept in the file only"));
        QVERIFY(f.manager.unitNamesNotice().contains(notes.first().first().toString()));
        f.readWhole(unit);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
        QVERIFY(!f.manager.padsModified());
    }

    // A setlist write cut by an unplug after the erase and the first setlist:
    // what the unit changes itself before the next read is the unit's, beside
    // the setlists the write erased, which stay the user's, still to send.
    void aCutSetlistWriteKeepsTheUnitsLaterChanges_data()
    {
        QTest::addColumn<bool>("addsASetlist");
        QTest::newRow("the unit changes the setlist written") << false;
        QTest::newRow("the unit adds a setlist") << true;
    }

    void aCutSetlistWriteKeepsTheUnitsLaterChanges()
    {
        QFETCH(bool, addsASetlist);
        Fixture f;
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        setSetlists(&unit, { "One", "Two", "Three" }, { 3, 3, 3 });
        f.readWhole(unit);
        f.manager.cachedSetlists()->getSetlist(1)->setName("Renamed");
        f.state()->setlistsWrite();
        unit.setlists()->clearSetlists();
        KalderSetlist* written = unit.setlists()->createSetlist(QString(), 0);
        written->fromJson(f.cached()->setlists()->getSetlist(0)->toJson());
        unit.setlists()->addSetlist(written);
        f.replug();

        QStringList expected { "One", "Renamed", "Three" };
        if (addsASetlist) {
            setSetlists(&unit, { "One", "Unit's own" }, { 3, 1 });
            expected << "Unit's own";
        } else {
            unit.setlists()->getSetlist(0)->getTrack(1)->setBpm(150);
        }
        f.readWhole(unit);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
        QStringList names;
        for (const KalderSetlist* s : f.cached()->setlists()->setlists())
            names << s->name();
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(names, expected);
        // What the unit holds is in the copy as the unit holds it.
        for (const KalderSetlist* theirs : unit.setlists()->setlists()) {
            bool found = false;
            for (const KalderSetlist* s : f.cached()->setlists()->setlists())
                found = found || s->toJson() == theirs->toJson();
            QVERIFY2(found, qPrintable(theirs->name()));
        }
        QVERIFY(f.manager.setlistsModified());
    }

    // Interleaved unit changes (setlist moves and setlists past eight among them),
    // cut reads, replugs, reads during which the unit is shown again, another
    // unit shown and edited, imports of configuration and setlists, twins and
    // user edits (track moves among them), setlist writes cut by an unplug, equal
    // tracks and equal setlists of which each side changes one, factory resets and
    // units left with no setlists, in a seeded
    // order: after each complete read every field of the copy equals the unit's
    // read unless the user changed it, and every change of the user's is in the
    // copy or named. A failing row names its seed; EDITED_COPY_SEQUENCES=n runs n seeds.
    void randomSequencesKeepTheUsersChangesOnly_data()
    {
        QTest::addColumn<quint32>("seed");
        const int count = qMax(1, qEnvironmentVariableIntValue("EDITED_COPY_SEQUENCES"));
        for (quint32 seed = 1; seed <= quint32(count > 1 ? count : 4); ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }

    void randomSequencesKeepTheUsersChangesOnly()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        QTemporaryDir dir;
        // A restart makes the manager anew: the edited copy lives in memory only.
        auto fixture = std::make_unique<Fixture>();
        Fixture* f = fixture.get();
        const QString otherUnit = QStringLiteral("usb:KLD-0002");
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        int nextId = 0;
        // A setlist's first track names it for good: "id<n>", never changed.
        const auto newSetlist = [&](SetlistDatabase* database, const QString& prefix) {
            const QString id = prefix + QString::number(nextId++);
            KalderSetlist* setlist = database->createSetlist(QStringLiteral("Set ") + id, 0);
            for (int t = 0; t < 1 + random.bounded(4); ++t) {
                auto* track = new KalderTrack(setlist);
                track->setName(t == 0 ? id : QStringLiteral("%1 song %2").arg(id).arg(t));
                setlist->addTrack(track);
            }
            database->addSetlist(setlist);
            return id;
        };
        const auto idOf
            = [](const KalderSetlist* s) { return s->trackCount() ? s->getTrack(0)->name() : QString(); };
        const auto find = [&](SetlistDatabase* database, const QString& id) -> KalderSetlist* {
            for (KalderSetlist* s : database->setlists()) {
                if (idOf(s) == id)
                    return s;
            }
            return nullptr;
        };
        for (int k = 0; k < 3; ++k)
            newSetlist(unit.setlists(), "u");

        // What the user changed, as the rule sees it.
        QHash<int, QString> userPads;
        QHash<QString, int> userConfig;
        QHash<QString, QString> userNames;
        QHash<QString, QJsonValue> userTracks; // setlists whose tracks the user moved
        QStringList userAdded;
        QSet<QString> userRemoved;
        // Setlists the user made twins of: left alone by both sides from then on.
        QSet<QString> frozen;
        // Setlists the unit made twins of: only the step for equal setlists changes them.
        QSet<QString> equalPairs;
        // Of two equal setlists the user renamed one: the entry named first is
        // expected in the copy under the second name.
        QHash<QString, std::pair<QString, QString>> pairRenames;
        // The unit's setlists changed since its last read: one change each.
        QSet<QString> unitTouched;
        bool everRead = false;
        bool readThisLink = false;
        // A setlist write was cut and the unit not read since: a sent setlist the
        // unit lacks then was not written again, so the unit removes none meanwhile.
        bool cutWritePending = false;
        QJsonObject lastRead = unit.config()->toJson();
        QString lastReadJson = unit.toJsonString();
        const QList<int> writtenPads { 2, 3, 4, 5, 11, 12, 40, 41 };

        const auto check = [&](int step) {
            const QString at = QStringLiteral("seed %1, step %2").arg(seed).arg(step);
            for (int i = 0; i < ButtonConfiguration::ButtonCount; ++i) {
                QJsonObject expected = unit.buttons()->getButton(i)->toJson();
                if (userPads.contains(i))
                    expected.insert("name", userPads.value(i));
                QVERIFY2(f->cached()->buttons()->getButton(i)->toJson() == expected,
                    qPrintable(at + QStringLiteral(": pad %1").arg(i)));
            }
            QJsonObject config = unit.config()->toJson();
            for (auto it = userConfig.begin(); it != userConfig.end(); ++it)
                config.insert(it.key(), it.value());
            QVERIFY2(f->cached()->config()->toJson() == config, qPrintable(at + ": configuration"));
            QStringList expectedIds;
            // Twins share an id: each of the unit's takes one of the copy's that matches it.
            QHash<QString, QList<const KalderSetlist*>> mineById;
            for (const KalderSetlist* s : f->cached()->setlists()->setlists())
                mineById[idOf(s)].append(s);
            QSet<QString> renamedTwins;
            for (const KalderSetlist* s : unit.setlists()->setlists()) {
                const QString id = idOf(s);
                if (userRemoved.contains(id))
                    continue;
                expectedIds << id;
                QList<const KalderSetlist*>& mine = mineById[id];
                QVERIFY2(!mine.isEmpty(), qPrintable(at + ": setlist " + id + " lost"));
                QString name = userNames.value(id, s->name());
                if (const auto rename = pairRenames.constFind(id);
                    rename != pairRenames.cend() && name == rename->first && !renamedTwins.contains(id)) {
                    name = rename->second;
                    renamedTwins << id;
                }
                const QJsonValue tracks = userTracks.value(id, s->toJson().value("tracks"));
                const auto match = std::find_if(mine.begin(), mine.end(), [&](const KalderSetlist* m) {
                    return m->name() == name && m->toJson().value("tracks") == tracks;
                });
                QVERIFY2(match != mine.end(),
                    qPrintable(
                        at + ": no setlist " + id + " named \"" + name + "\" with the tracks expected"));
                mine.erase(match);
            }
            QStringList ids;
            for (const KalderSetlist* s : f->cached()->setlists()->setlists())
                ids << idOf(s);
            // The unit's setlists always stay; a setlist of the user's that no
            // longer fits beside them is named to the user.
            QStringList unkept;
            for (const QString& id : std::as_const(userAdded)) {
                if (ids.count(id) < userAdded.count(id) + expectedIds.count(id) && !unkept.contains(id))
                    unkept << id;
            }
            if (!unkept.isEmpty()) {
                QVERIFY2(expectedIds.size() + userAdded.size() > SetlistDatabase::MaxSetlists,
                    qPrintable(at + ": user's setlists " + unkept.join(",") + " dropped"));
                QVERIFY2(f->manager.transferFailures().join(" ").contains("left out of the edited copy"),
                    qPrintable(at + ": user's setlists " + unkept.join(",") + " dropped unnamed"));
                for (const QString& id : std::as_const(unkept)) {
                    while (userAdded.count(id) + expectedIds.count(id) > ids.count(id))
                        userAdded.removeOne(id);
                }
            }
            expectedIds << userAdded;
            std::sort(expectedIds.begin(), expectedIds.end());
            std::sort(ids.begin(), ids.end());
            QVERIFY2(ids == expectedIds,
                qPrintable(at + ": setlists " + ids.join(",") + " not " + expectedIds.join(",")));
        };
        // The unit's setlists neither side is busy with.
        const auto freeSetlists = [&] {
            QStringList free;
            for (const KalderSetlist* s : unit.setlists()->setlists()) {
                const QString id = idOf(s);
                if (!unitTouched.contains(id) && !userNames.contains(id) && !userRemoved.contains(id)
                    && !userTracks.contains(id) && !frozen.contains(id) && !equalPairs.contains(id))
                    free << id;
            }
            return free;
        };

        auto prompts = std::make_unique<QSignalSpy>(&f->manager, &KalderManager::deviceDataConflictDetected);
        // A complete read, the prompt it may raise answered either way, and the check.
        const auto completeRead = [&](int step, bool promptless) {
            const qsizetype promptsBefore = prompts->size();
            f->readWhole(unit);
            cutWritePending = false;
            lastRead = unit.config()->toJson();
            lastReadJson = unit.toJsonString();
            readThisLink = true;
            unitTouched.clear();
            f->clock->advanceMs(KalderManager::kDeviceDataSettleMs);
            QVERIFY2(!promptless || prompts->size() == promptsBefore,
                qPrintable(QStringLiteral("seed %1, step %2: a prompt").arg(seed).arg(step)));
            if (!prompts->isEmpty()) {
                const QVariantList areas = prompts->takeFirst();
                QVERIFY2(everRead, qPrintable(QStringLiteral("seed %1: a prompt before any read").arg(seed)));
                if (random.bounded(2)) {
                    f->manager.adoptDeviceData(
                        areas.at(0).toBool(), areas.at(1).toBool(), areas.at(2).toBool());
                    if (areas.at(0).toBool())
                        userPads.clear();
                    if (areas.at(1).toBool()) {
                        userNames.clear();
                        userTracks.clear();
                        userAdded.clear();
                        userRemoved.clear();
                        pairRenames.clear();
                    }
                    if (areas.at(2).toBool())
                        userConfig.clear();
                } else {
                    f->manager.dismissDeviceDataConflict();
                }
            }
            everRead = true;
            check(step);
            if (QTest::currentTestFailed())
                return;
            // Where the unit came to the user's value, that is no change any more
            // (an imported value stays the user's).
            if (userConfig.value("brightness", -1) == int(unit.config()->brightness()))
                userConfig.remove("brightness");
            for (const int pad : userPads.keys()) {
                if (userPads.value(pad) == unit.buttons()->getButton(pad)->name())
                    userPads.remove(pad);
            }
            for (const QString& id : userNames.keys()) {
                if (const KalderSetlist* s = find(unit.setlists(), id); s && s->name() == userNames.value(id))
                    userNames.remove(id);
            }
        };
        // A Send of pads and setlists the unit takes whole and confirms: it then
        // holds what was sent, each name as it can hold it, and whatever the user
        // changed there is the unit's. The manager has the write in flight until
        // the confirmation, as a quit asks it.
        const auto confirmedSend = [&] {
            const QVariantMap pads = f->state()->padsWrite();
            const QVariantMap setlists = f->state()->setlistsWrite();
            QVERIFY(f->manager.writesInFlight());
            QList<UnitText::Change> changes;
            const QVariantMap heldPads
                = KalderWritePlan::heldPads(KalderWritePlan::padWriteQueue(pads), &changes);
            for (auto it = heldPads.cbegin(); it != heldPads.cend(); ++it)
                unit.buttons()
                    ->getButton(it.key().toInt())
                    ->fromJson(QJsonObject::fromVariantMap(it.value().toMap()));
            const QVariantMap heldSetlists = KalderWritePlan::heldSetlists(setlists, &changes);
            unit.setlists()->clearSetlists();
            for (const QVariant& held : heldSetlists.value("setlists").toList()) {
                KalderSetlist* s = unit.setlists()->createSetlist(QString(), 0);
                s->fromJson(QJsonObject::fromVariantMap(held.toMap()));
                unit.setlists()->addSetlist(s);
            }
            QVERIFY(
                QMetaObject::invokeMethod(&f->manager, "onPadsWriteConfirmed", Q_ARG(QVariantMap, heldPads)));
            QVERIFY(QMetaObject::invokeMethod(
                &f->manager, "onSetlistWriteConfirmed", Q_ARG(QVariantMap, heldSetlists)));
            QVERIFY(!f->manager.writesInFlight());
            for (const QString& line : f->manager.unsentEdits())
                QVERIFY2(!line.startsWith(kUnit) || (!line.contains("pads") && !line.contains("setlists")),
                    qPrintable(QStringLiteral("seed %1: %2 after a confirmed Send").arg(seed).arg(line)));
            userPads.clear();
            userNames.clear();
            userTracks.clear();
            userAdded.clear();
            userRemoved.clear();
            pairRenames.clear();
            unitTouched.clear();
            // The user's twins are the unit's twins now.
            equalPairs |= frozen;
            frozen.clear();
            cutWritePending = false;
        };
        for (int step = 0; step < 80; ++step) {
            const int action = int(random.bounded(172));
            SetlistDatabase* unitSets = unit.setlists();
            SetlistDatabase* copy = f->manager.cachedSetlists();
            if (action < 22) { // the unit changes
                const int what = int(random.bounded(8));
                const QStringList free = freeSetlists();
                if (what == 0) {
                    unit.buttons()
                        ->getButton(writtenPads.at(random.bounded(writtenPads.size())))
                        ->setName(QStringLiteral("U%1").arg(step));
                } else if (what == 1) {
                    unit.config()->setBrightness(int(random.bounded(101)));
                    unit.config()->setTheme(int(random.bounded(2)));
                } else if (what == 2 && !free.isEmpty()) {
                    KalderSetlist* s = find(unitSets, free.at(random.bounded(free.size())));
                    s->setName(QStringLiteral("Unit %1").arg(step));
                    unitTouched << idOf(s);
                } else if (what == 3 && unitSets->count() + userAdded.size() < SetlistDatabase::MaxSetlists) {
                    unitTouched << newSetlist(unitSets, "u");
                } else if (what == 4 && !free.isEmpty() && !cutWritePending) {
                    const QString id = free.at(random.bounded(free.size()));
                    unitSets->removeSetlist(int(unitSets->setlists().indexOf(find(unitSets, id))));
                } else if (what == 5 && !free.isEmpty()) {
                    KalderSetlist* s = find(unitSets, free.at(random.bounded(free.size())));
                    auto* track = new KalderTrack(s);
                    track->setName(QStringLiteral("added %1").arg(step));
                    s->addTrack(track);
                    unitTouched << idOf(s);
                } else if (what == 6 && unitSets->count() > 1) {
                    // The unit moves a setlist: order is the unit's to choose.
                    const int from = int(random.bounded(unitSets->count()));
                    const QJsonObject moved = unitSets->getSetlist(from)->toJson();
                    unitSets->removeSetlist(from);
                    KalderSetlist* s = unitSets->createSetlist(QString(), 0);
                    s->fromJson(moved);
                    unitSets->insertSetlist(int(random.bounded(unitSets->count() + 1)), s);
                } else if (what == 7 && unitSets->count() < SetlistDatabase::MaxSetlists) {
                    // Past what the copy can add beside it: the unit's stays.
                    unitTouched << newSetlist(unitSets, "u");
                }
            } else if (action < 40) { // a complete read
                completeRead(step, false);
                if (QTest::currentTestFailed())
                    return;
            } else if (action < 48) { // a cut read: its pieces never count
                const QString before = f->cached()->toJsonString();
                const QString unitBefore = f->real()->toJsonString();
                f->state()->setUnitReadRunning(true);
                f->parameters({ { "brightness", int(unit.config()->brightness()) } });
                f->button(2, { { "name", unit.buttons()->getButton(2)->name() } });
                f->setlistInfoOf(unit);
                if (unitSets->count() > 0)
                    f->tracksOf(unit, 0, 0, qMin(1, unitSets->getSetlist(0)->trackCount()));
                f->readFailed();
                QVERIFY2(f->cached()->toJsonString() == before,
                    qPrintable(QStringLiteral("seed %1, step %2: cut read").arg(seed).arg(step)));
                QVERIFY2(f->real()->toJsonString() == unitBefore,
                    qPrintable(QStringLiteral("seed %1, step %2: cut read, unit").arg(seed).arg(step)));
            } else if (action < 53) { // unplugged and plugged back
                const QString before = f->cached()->toJsonString();
                f->replug();
                readThisLink = false;
                QVERIFY2(f->cached()->toJsonString() == before,
                    qPrintable(QStringLiteral("seed %1, step %2: replug").arg(seed).arg(step)));
            } else if (action < 58) { // an import of one configuration value
                const int theme = int(random.bounded(2));
                QVERIFY(f->manager.importSelectiveFromFile(
                    writeFile(dir, QStringLiteral(R"({"config":{"theme":%1}})").arg(theme).toUtf8()), false,
                    false, true));
                userConfig.insert("theme", theme);
            } else if (action < 100) { // the user edits
                const int what = int(random.bounded(6));
                // Now and then a name the unit cannot hold as given: it drops the
                // characters its wire does not carry.
                const QString unheld = random.bounded(3) == 0 ? QStringLiteral("Ωμ") : QString();
                if (what == 0) {
                    const int pad = writtenPads.at(random.bounded(writtenPads.size()));
                    const QString name = QStringLiteral("M%1").arg(step) + unheld;
                    f->manager.cachedButtons()->getButton(pad)->setName(name);
                    userPads.insert(pad, name);
                } else if (what == 1) {
                    const int value = int(random.bounded(101));
                    f->manager.setBrightness(value);
                    // Set back to what the unit last read: no change any more.
                    if (value == lastRead.value("brightness").toInt())
                        userConfig.remove("brightness");
                    else
                        userConfig.insert("brightness", value);
                } else if (what == 2 && copy->count() > 0) {
                    KalderSetlist* s = copy->getSetlist(int(random.bounded(copy->count())));
                    // One the unit deleted meanwhile would stay as a conflict: not drawn here.
                    if (frozen.contains(idOf(s)) || equalPairs.contains(idOf(s))
                        || (!userAdded.contains(idOf(s)) && !find(unitSets, idOf(s))))
                        continue;
                    s->setName(QStringLiteral("Mine %1").arg(step) + unheld);
                    if (userAdded.contains(idOf(s)))
                        continue; // a setlist of the user's own is checked by presence
                    userNames.insert(idOf(s), s->name());
                } else if (what == 3 && copy->count() < SetlistDatabase::MaxSetlists - 1
                    && unitSets->count() + userAdded.size() < SetlistDatabase::MaxSetlists - 1) {
                    userAdded << newSetlist(copy, "m");
                } else if (what == 4 && copy->count() > 0) {
                    const int index = int(random.bounded(copy->count()));
                    const QString id = idOf(copy->getSetlist(index));
                    if (unitTouched.contains(id) || userNames.contains(id) || userTracks.contains(id)
                        || frozen.contains(id) || equalPairs.contains(id))
                        continue;
                    copy->removeSetlist(index);
                    if (!userAdded.removeOne(id))
                        userRemoved << id;
                } else if (what == 5 && copy->count() > 0) {
                    // A track moved, behind the first that names the setlist.
                    KalderSetlist* s = copy->getSetlist(int(random.bounded(copy->count())));
                    const QString id = idOf(s);
                    if (s->trackCount() < 3 || unitTouched.contains(id) || frozen.contains(id)
                        || equalPairs.contains(id) || !find(unitSets, id) || userAdded.contains(id))
                        continue;
                    QVERIFY(s->moveTrack(1 + int(random.bounded(s->trackCount() - 1)),
                        1 + int(random.bounded(s->trackCount() - 1))));
                    userTracks.insert(id, s->toJson().value("tracks"));
                }
            } else if (action < 106) { // a read begins, and the unit is shown again while it runs
                const QString before = f->cached()->toJsonString();
                f->state()->setUnitReadRunning(true);
                KalderDataModel partial;
                partial.loadFromJsonString(unit.toJsonString());
                for (KalderSetlist* s : partial.setlists()->setlists()) {
                    while (s->trackCount() > 1)
                        s->removeTrack(s->trackCount() - 1);
                }
                // As a device would claim it that counted what it re-reads as whole.
                f->snapshot({ { "json", partial.toJsonString() }, { "partsRead", readThisLink ? 7 : 0 },
                    { "readEnded", false } });
                QVERIFY2(f->cached()->toJsonString() == before,
                    qPrintable(QStringLiteral("seed %1, step %2: shown during a read").arg(seed).arg(step)));
            } else if (action < 112) { // another unit is shown, edited, and this one shown again
                const QString before = f->cached()->toJsonString();
                f->manager.setConfigSelectedDeviceId(otherUnit);
                f->manager.setBrightness(int(random.bounded(101)));
                f->manager.cachedButtons()->getButton(3)->setName(QStringLiteral("O%1").arg(step));
                if (random.bounded(2)) {
                    KalderDataModel other;
                    other.loadFromJson(KalderManager::kDefaultModelPath);
                    newSetlist(other.setlists(), "o");
                    f->readWhole(other);
                    prompts->clear();
                }
                f->manager.setConfigSelectedDeviceId(kUnit);
                f->snapshot({ { "json", lastReadJson }, { "partsRead", readThisLink ? 7 : 0 },
                    { "readEnded", false } });
                QVERIFY2(f->cached()->toJsonString() == before,
                    qPrintable(QStringLiteral("seed %1, step %2: shown again").arg(seed).arg(step)));
            } else if (action < 120) { // an import of setlists, whole or selective
                if (userAdded.size() > 0 || !userTracks.isEmpty() || !frozen.isEmpty())
                    continue;
                // The import is counted below as removing the last read's setlists by
                // id; a twin the unit made since shares the id but stays, as the unit's.
                if (std::any_of(equalPairs.cbegin(), equalPairs.cend(),
                        [&](const QString& id) { return unitTouched.contains(id); }))
                    continue;
                KalderDataModel file;
                file.loadFromJson(KalderManager::kDefaultModelPath);
                QStringList fileIds;
                for (int k = 0; k < 1 + int(random.bounded(2)); ++k)
                    fileIds << newSetlist(file.setlists(), "f");
                const QByteArray json
                    = QJsonDocument(QJsonObject { { "setLists", file.setlists()->toJson() } }).toJson();
                if (random.bounded(2))
                    QVERIFY(f->manager.importSelectiveFromFile(writeFile(dir, json), false, true, false));
                else
                    QVERIFY(f->manager.importDataModelFromFile(writeFile(dir, json)));
                // Every setlist of the copy made way for the file's: the user removed
                // all the unit's last read held.
                for (const KalderSetlist* s : f->state()->baseModel()->setlists()->setlists())
                    userRemoved << idOf(s);
                userNames.clear();
                pairRenames.clear();
                userAdded = fileIds;
            } else if (action < 125) { // the user makes a twin of a setlist
                if (copy->count() == 0 || copy->count() >= SetlistDatabase::MaxSetlists
                    || unitSets->count() + userAdded.size() >= SetlistDatabase::MaxSetlists)
                    continue;
                const KalderSetlist* s = copy->getSetlist(int(random.bounded(copy->count())));
                const QString id = idOf(s);
                if (unitTouched.contains(id) || !find(unitSets, id) || userNames.contains(id)
                    || userTracks.contains(id) || equalPairs.contains(id))
                    continue;
                KalderSetlist* twin = copy->createSetlist(QString(), 0);
                twin->fromJson(s->toJson());
                QVERIFY(copy->addSetlist(twin));
                userAdded << id;
                frozen << id;
            } else if (action < 130) { // the user adds setlists past what the unit can take beside its own
                if (copy->count() < SetlistDatabase::MaxSetlists)
                    userAdded << newSetlist(copy, "m");
            } else if (action < 133) { // the unit makes two of a setlist's tracks equal
                const QStringList free = freeSetlists();
                if (free.isEmpty())
                    continue;
                KalderSetlist* s = find(unitSets, free.at(random.bounded(free.size())));
                if (s->trackCount() < 3)
                    continue;
                const int from = 1 + int(random.bounded(s->trackCount() - 1));
                const int to = 1 + int(random.bounded(s->trackCount() - 1));
                if (from == to)
                    continue;
                s->getTrack(to)->fromJson(s->getTrack(from)->toJson());
                unitTouched << idOf(s);
            } else if (action < 137) { // of two equal tracks, the unit changes one and the user the other
                QStringList candidates;
                for (const QString& id : freeSetlists()) {
                    const KalderSetlist* mine = find(copy, id);
                    if (mine && mine->toJson() == find(unitSets, id)->toJson() && !userAdded.contains(id))
                        candidates << id;
                }
                bool done = false;
                for (const QString& id : std::as_const(candidates)) {
                    KalderSetlist* s = find(unitSets, id);
                    for (int a = 1; a < s->trackCount() && !done; ++a) {
                        for (int b = 1; b < s->trackCount() && !done; ++b) {
                            if (a == b || !(s->getTrack(a)->toJson() == s->getTrack(b)->toJson()))
                                continue;
                            s->getTrack(a)->setBpm(1 + int(random.bounded(200)));
                            const QString name = QStringLiteral("Mine t%1").arg(step);
                            find(copy, id)->getTrack(b)->setName(name);
                            QJsonArray expected = s->toJson().value("tracks").toArray();
                            QJsonObject renamed = expected.at(b).toObject();
                            renamed.insert("name", name);
                            expected[b] = renamed;
                            userTracks.insert(id, expected);
                            unitTouched << id;
                            done = true;
                        }
                    }
                    if (done)
                        break;
                }
            } else if (action
                < 142) { // a setlist write cut after the erase and the first setlists, then a replug
                if (!readThisLink || copy->count() == 0)
                    continue;
                f->state()->setlistsWrite();
                const int written = int(random.bounded(copy->count()));
                unitSets->clearSetlists();
                for (int k = 0; k < written; ++k) {
                    KalderSetlist* s = unitSets->createSetlist(QString(), 0);
                    s->fromJson(copy->getSetlist(k)->toJson());
                    unitSets->addSetlist(s);
                }
                // What reached the unit is the unit's as written; what did not
                // stays the user's, still to send (twins each once).
                userAdded.clear();
                for (int k = 0; k < copy->count(); ++k) {
                    const QString id = idOf(copy->getSetlist(k));
                    userNames.remove(id);
                    userTracks.remove(id);
                    if (k >= written)
                        userAdded << id;
                }
                pairRenames.clear();
                userRemoved.clear();
                unitTouched.clear();
                cutWritePending = true;
                // A pad write cut on the way too: some pads reached the unit.
                if (random.bounded(2)) {
                    f->state()->padsWrite();
                    for (auto it = userPads.cbegin(); it != userPads.cend(); ++it) {
                        if (random.bounded(2))
                            unit.buttons()->getButton(it.key())->setName(it.value());
                    }
                }
                const QString before = f->cached()->toJsonString();
                f->replug();
                readThisLink = false;
                QVERIFY2(f->cached()->toJsonString() == before,
                    qPrintable(QStringLiteral("seed %1, step %2: cut write, replug").arg(seed).arg(step)));
            } else if (action < 146) { // the unit makes a twin of one of its setlists
                const QStringList free = freeSetlists();
                if (free.isEmpty() || unitSets->count() + userAdded.size() >= SetlistDatabase::MaxSetlists)
                    continue;
                const QString id = free.at(random.bounded(free.size()));
                KalderSetlist* twin = unitSets->createSetlist(QString(), 0);
                twin->fromJson(find(unitSets, id)->toJson());
                unitSets->insertSetlist(int(random.bounded(unitSets->count() + 1)), twin);
                equalPairs << id;
                unitTouched << id;
            } else if (action
                < 150) { // of two equal setlists, the unit renames one and the user the other, then a read
                // Nothing else moved since the last read: each change stays where it was made.
                if (!readThisLink || unit.toJsonString() != lastReadJson)
                    continue;
                QStringList candidates;
                for (const QString& id : std::as_const(equalPairs)) {
                    QList<KalderSetlist*> theirs;
                    QList<KalderSetlist*> mine;
                    for (KalderSetlist* s : unitSets->setlists())
                        theirs << (idOf(s) == id ? s : nullptr);
                    for (KalderSetlist* s : copy->setlists())
                        mine << (idOf(s) == id ? s : nullptr);
                    theirs.removeAll(nullptr);
                    mine.removeAll(nullptr);
                    if (theirs.size() == 2 && mine.size() == 2
                        && theirs.at(0)->toJson() == theirs.at(1)->toJson()
                        && mine.at(0)->toJson() == theirs.at(0)->toJson()
                        && mine.at(1)->toJson() == theirs.at(0)->toJson() && !userAdded.contains(id)
                        && !userRemoved.contains(id) && !pairRenames.contains(id))
                        candidates << id;
                }
                if (candidates.isEmpty())
                    continue;
                const QString id = candidates.at(random.bounded(candidates.size()));
                const int unitSide = int(random.bounded(2));
                const auto nth = [&](SetlistDatabase* database, int n) {
                    for (KalderSetlist* s : database->setlists()) {
                        if (idOf(s) == id && n-- == 0)
                            return s;
                    }
                    return static_cast<KalderSetlist*>(nullptr);
                };
                const QString original = nth(unitSets, 0)->name();
                nth(unitSets, unitSide)->setName(QStringLiteral("Unit %1").arg(step));
                const QString mine = QStringLiteral("Mine %1").arg(step);
                nth(copy, 1 - unitSide)->setName(mine);
                pairRenames.insert(id, { original, mine });
                unitTouched << id;
                completeRead(step, true);
                if (QTest::currentTestFailed())
                    return;
            } else if (action < 158) { // a Send the unit confirms; the unit may change what it got later
                if (!readThisLink)
                    continue;
                confirmedSend();
                if (QTest::currentTestFailed())
                    return;
            } else if (action < 166) { // a quit mid-Send: the Send ends first, then a restart reads the unit
                if (!readThisLink)
                    continue;
                confirmedSend();
                if (QTest::currentTestFailed())
                    return;
                // Asked about the configuration not sent: Send First, or Quit Anyway.
                if (random.bounded(2)) {
                    unit.config()->fromJson(QJsonObject::fromVariantMap(f->state()->configurationWrite()));
                    QVERIFY(QMetaObject::invokeMethod(&f->manager, "onConfigurationWriteAcknowledged"));
                    for (const QString& line : f->manager.unsentEdits())
                        QVERIFY2(!line.startsWith(kUnit), qPrintable(line));
                }
                userConfig.clear();
                prompts.reset();
                fixture = std::make_unique<Fixture>();
                f = fixture.get();
                prompts
                    = std::make_unique<QSignalSpy>(&f->manager, &KalderManager::deviceDataConflictDetected);
                completeRead(step, true);
                if (QTest::currentTestFailed())
                    return;
            } else if (action < 172) { // the unit is factory reset, or loses every setlist
                // Only while no setlist of the unit's is the user's or the unit's own
                // change in the making: what the user then finds is the unit's, plus
                // the setlists the user added.
                if (!userNames.isEmpty() || !userTracks.isEmpty() || !userRemoved.isEmpty() || !frozen.isEmpty()
                    || !equalPairs.isEmpty() || !pairRenames.isEmpty() || !unitTouched.isEmpty()
                    || cutWritePending)
                    continue;
                if (random.bounded(2))
                    QVERIFY(unit.loadFromJson(KalderManager::kDefaultModelPath));
                else
                    unit.setlists()->clearSetlists();
                QCOMPARE(unit.setlists()->count(), 0);
                if (random.bounded(2)) {
                    completeRead(step, false);
                    if (QTest::currentTestFailed())
                        return;
                }
            }
        }
    }

    // The unit is never written at MENU, BACK and the knob positions: an edit
    // there is undone and named at once, so nothing stays modified that a Send
    // cannot take.
    void editsOfPadsTheUnitIsNeverWrittenWithAreUndoneAndNamed_data()
    {
        QTest::addColumn<int>("pad");
        QTest::newRow("MENU") << 0;
        QTest::newRow("BACK") << 1;
        QTest::newRow("a knob") << 7;
        QTest::newRow("a knob of another bank") << 17;
    }

    void editsOfPadsTheUnitIsNeverWrittenWithAreUndoneAndNamed()
    {
        QFETCH(int, pad);
        Fixture f;
        QSignalSpy errors(&f.manager, &KalderManager::errorOccurred);
        const QString before = f.manager.cachedButtons()->getButton(pad)->name();
        f.manager.cachedButtons()->getButton(pad)->setName("RENAME");
        QCOMPARE(f.manager.cachedButtons()->getButton(pad)->name(), before);
        QVERIFY(!f.manager.padsModified());
        QVERIFY(!f.manager.isButtonModified(pad));
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().first().toString().contains(QString::number(pad)));
        // The notice above the tabs says so, where the user made the edit.
        QCOMPARE(f.manager.unitNamesNotice(), errors.first().first().toString());
        // A written pad beside it is an edit as ever.
        f.manager.cachedButtons()->getButton(3)->setName("PLAY");
        QVERIFY(f.manager.padsModified());
        QCOMPARE(errors.size(), 1);
    }

    // An import that holds some fields of a pad sets those and nothing else: the
    // pad's other fields follow the unit, before its first read and after.
    void anImportSetsOnlyTheFieldsItHolds_data()
    {
        QTest::addColumn<bool>("readFirst");
        QTest::newRow("after a read") << true;
        QTest::newRow("before the first read") << false;
    }

    void anImportSetsOnlyTheFieldsItHolds()
    {
        QFETCH(bool, readFirst);
        QTemporaryDir dir;
        Fixture f;
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        unit.buttons()->getButton(4)->setName("U4");
        unit.buttons()->getButton(4)->midiTrigger()->setNote(2);
        unit.buttons()->getButton(4)->midiTrigger()->setValue(2);
        if (readFirst)
            f.readWhole(unit);
        QVERIFY(f.manager.importSelectiveFromFile(
            writeFile(dir, R"({"buttons":[{},{},{},{},{"name":"FILE","ledColor":3}]})"), true, false, false));
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        unit.buttons()->getButton(4)->midiTrigger()->setNote(7);
        f.readWhole(unit);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
        const KalderButton* pad = f.manager.cachedButtons()->getButton(4);
        QCOMPARE(pad->name(), QStringLiteral("FILE"));
        QCOMPARE(int(pad->ledColor()), 3);
        QCOMPARE(pad->midiTrigger()->note(), 7);
        QCOMPARE(pad->midiTrigger()->value(), 2);
        // The pads the entries left empty are the unit's.
        QCOMPARE(padsUnlikeTheUnit(f.cached(), &unit, 4), 0);
    }

    // A trigger's channel, note and value are fields of their own: the user's
    // channel beside the unit's note is no conflict and loses neither.
    void aTriggersChannelNoteAndValueAreThreeFields_data()
    {
        QTest::addColumn<bool>("readFirst");
        QTest::newRow("after a read") << true;
        QTest::newRow("before the first read") << false;
    }

    void aTriggersChannelNoteAndValueAreThreeFields()
    {
        QFETCH(bool, readFirst);
        Fixture f;
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        unit.buttons()->getButton(3)->midiTrigger()->setNote(2);
        unit.buttons()->getButton(3)->midiTrigger()->setValue(2);
        if (readFirst) {
            f.readWhole(unit);
            unit.buttons()->getButton(3)->midiTrigger()->setNote(5);
        }
        f.manager.cachedButtons()->getButton(3)->midiTrigger()->setChannel(4);
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        f.readWhole(unit);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 0);
        const MidiMessage* trigger = f.manager.cachedButtons()->getButton(3)->midiTrigger();
        QCOMPARE(trigger->channel(), 4);
        QCOMPARE(trigger->note(), readFirst ? 5 : 2);
        QCOMPARE(trigger->value(), 2);
    }

    // The unit's setlists always stay; a setlist of the user's that no longer
    // fits beside them is named to the user, never dropped unseen.
    void setlistsPastEightKeepTheUnitsAndNameTheUsers_data()
    {
        QTest::addColumn<bool>("readFirst");
        QTest::newRow("the unit appends to its seven") << true;
        QTest::newRow("a ninth before the first read") << false;
    }

    void setlistsPastEightKeepTheUnitsAndNameTheUsers()
    {
        QFETCH(bool, readFirst);
        Fixture f;
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        setSetlists(&unit, { "U0", "U1", "U2", "U3", "U4", "U5", "U6" });
        if (readFirst)
            f.readWhole(unit);
        const QStringList mine = readFirst ? QStringList { "Mine" } : QStringList { "Mine", "Mine2" };
        for (const QString& name : mine)
            QVERIFY(
                f.manager.cachedSetlists()->addSetlist(f.manager.cachedSetlists()->createSetlist(name, 0)));
        setSetlists(&unit, { "U0", "U1", "U2", "U3", "U4", "U5", "U6", "U7" });
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        f.readWhole(unit);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(setlistNames(f.manager.cachedSetlists()),
            (QStringList { "U0", "U1", "U2", "U3", "U4", "U5", "U6", "U7" }));
        QCOMPARE(f.manager.transferFailures().size(), 1);
        const QString failure = f.manager.transferFailures().first();
        QVERIFY2(failure.contains("\"Mine\"") && failure.contains("at most 8 setlists"), qPrintable(failure));
        QCOMPARE(failure.contains("\"Mine2\""), !readFirst);
        QCOMPARE(prompts.size(), readFirst ? 1 : 0);
    }

    // The unit renames a setlist and changes one of its tracks while the user
    // renamed it: one setlist, the user's name on the unit's tracks.
    void aSetlistBothRenamedIsNeverDoubled()
    {
        Fixture f;
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        setSetlists(&unit, { "Show", "Other" }, { 20, 3 });
        f.readWhole(unit);
        f.manager.cachedSetlists()->getSetlist(0)->setName("Mine");
        unit.setlists()->getSetlist(0)->setName("Gig");
        unit.setlists()->getSetlist(0)->getTrack(3)->setBpm(140);
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        f.readWhole(unit);
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);
        f.manager.dismissDeviceDataConflict();
        QCOMPARE(setlistNames(f.manager.cachedSetlists()), (QStringList { "Mine", "Other" }));
        const KalderSetlist* mine = f.manager.cachedSetlists()->getSetlist(0);
        QCOMPARE(mine->trackCount(), 20);
        QCOMPARE(int(mine->getTrack(3)->bpm()), 140);
    }

    // A read that runs while the unit is shown again: the device's picture sent
    // on request holds part of the read, which never becomes the base.
    // A snapshot whose document lacks an area never counts as a read of it,
    // whatever its flags say, also when it is read into a model used before.
    void anAreaASnapshotDoesNotHoldIsNeverTakenAsRead_data()
    {
        QTest::addColumn<QString>("dropped");
        QTest::newRow("setlists") << "setLists";
        QTest::newRow("pads") << "buttons";
    }
    void anAreaASnapshotDoesNotHoldIsNeverTakenAsRead()
    {
        QFETCH(QString, dropped);
        Fixture f;
        // Two reads first, so the third is read into the model the first one left.
        f.snapshot({ { "json", distinctUnitJson() }, { "partsRead", 7 }, { "readEnded", true } });
        f.snapshot({ { "json", distinctUnitJson(QStringLiteral("AGAIN")) }, { "partsRead", 7 },
            { "readEnded", true } });
        QCOMPARE(f.manager.cachedSetlists()->count(), 1);
        QJsonObject partial
            = QJsonDocument::fromJson(distinctUnitJson(QStringLiteral("PART")).toUtf8()).object();
        partial.remove(dropped);
        f.snapshot({ { "json", QString::fromUtf8(QJsonDocument(partial).toJson()) }, { "partsRead", 7 },
            { "readEnded", true } });
        // The area left out stays the last read's; the others take the snapshot.
        QCOMPARE(f.manager.cachedSetlists()->count(), 1);
        QCOMPARE(f.manager.cachedSetlists()->getSetlist(0)->name(), QStringLiteral("Unit show"));
        QCOMPARE(f.manager.cachedButtons()->getButton(3)->name(),
            dropped == QLatin1String("buttons") ? QStringLiteral("AGAIN") : QStringLiteral("PART"));
        QVERIFY(!f.manager.setlistsModified());
        QVERIFY(!f.manager.padsModified());
    }

    void aSnapshotOnRequestDuringAReadNeverBecomesTheBase()
    {
        Fixture f;
        KalderDataModel unit;
        unit.loadFromJson(KalderManager::kDefaultModelPath);
        setSetlists(&unit, { "A", "B", "C" }, { 20, 20, 20 });
        f.readWhole(unit);
        f.manager.cachedSetlists()->getSetlist(1)->getTrack(4)->setName("Renamed");
        // Thirteen tracks of the re-read in, the device's model holds those only.
        KalderDataModel partial;
        partial.loadFromJson(KalderManager::kDefaultModelPath);
        setSetlists(&partial, { "A", "B", "C" }, { 13, 0, 0 });
        f.state()->setUnitReadRunning(true);
        f.snapshot({ { "json", partial.toJsonString() }, { "partsRead", 7 }, { "readEnded", false } });
        QCOMPARE(trackCounts(f.state()->baseModel()), (QList<int> { 20, 20, 20 }));
        QCOMPARE(trackCounts(f.cached()), (QList<int> { 20, 20, 20 }));
        QCOMPARE(f.cached()->setlists()->getSetlist(1)->getTrack(4)->name(), QStringLiteral("Renamed"));
        // The read completes: the copy holds it with the user's rename.
        f.readWhole(unit);
        QCOMPARE(trackCounts(f.cached()), (QList<int> { 20, 20, 20 }));
        QCOMPARE(f.cached()->setlists()->getSetlist(1)->getTrack(4)->name(), QStringLiteral("Renamed"));
    }

    void promptOfAUnitNoLongerSelectedIsWithdrawn()
    {
        Fixture f;
        QSignalSpy prompts(&f.manager, &KalderManager::deviceDataConflictDetected);
        QSignalSpy withdrawn(&f.manager, &KalderManager::deviceDataConflictWithdrawn);
        f.snapshot({ { "json", distinctUnitJson() } });
        f.manager.cachedButtons()->getButton(4)->setName("MINE");
        // The unit renamed the same pad: a conflict.
        const QString unit = distinctUnitJson("UNIT", 4);
        f.snapshot({ { "json", unit } });
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 1);

        // Another unit selected before anyone answered: the prompt is void, and
        // that unit's own conflicts still prompt.
        f.manager.setConfigSelectedDeviceId(QStringLiteral("usb:OTHER"));
        QCOMPARE(withdrawn.size(), 1);
        f.snapshot({ { "json", distinctUnitJson() } });
        f.manager.cachedButtons()->getButton(4)->setName("OTHER");
        f.snapshot({ { "json", unit } });
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 2);
        f.manager.dismissDeviceDataConflict();

        // Back on the first unit, its conflict asks again once its data arrives: nobody answered it.
        f.manager.setConfigSelectedDeviceId(kUnit);
        QCOMPARE(withdrawn.size(), 1);
        f.snapshot({ { "json", unit } });
        f.clock->advanceMs(KalderManager::kDeviceDataSettleMs);
        QCOMPARE(prompts.size(), 3);
        QCOMPARE(f.manager.cachedButtons()->getButton(4)->name(), QStringLiteral("MINE"));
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
