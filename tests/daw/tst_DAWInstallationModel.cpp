/*
 * Scans a fake application tree with DAWInstallationModel and compares its rows, lookups, log
 * warnings and signal order with what was laid out on disk. init() builds a new tree, model and
 * tester for each data row and hooks the model's signals to a shared list of labels, which the
 * ordering tests compare as a whole. A test writes a scan configuration, sets its path, starts the
 * scan and then waits in the event loop for scanFinished. Most of this goes through scanWith();
 * tests that interfere with a running scan call the model directly.
 */
#include "daw/DAWInstallationModel.h"
#include "support/daw/FakeAppTree.h"
#include "support/logging/LogCapture.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QtTest>

namespace {

const QString kMaster = QStringLiteral("Kalder2_Master");
const QString kSpare = QStringLiteral("Kalder2_Spare");
// An upper limit and not a delay: the waits return as soon as the signal arrives.
constexpr int kScanWaitMs = 30000;

} // namespace

// The model over scans of a fake application tree, watched throughout by Qt's model tester.
class tst_DAWInstallationModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rolesAndRecordsAgree_data();
    void rolesAndRecordsAgree();
    void lookupsByTypeAndIndex();
    void signalOrderOfEachEnding_data();
    void signalOrderOfEachEnding();
    void secondStartScanIsIgnored();
    void startScanFromScanFinishedRunsAScan();
    void destroyedWhileScanning();

private:
    // Runs one scan with this configuration and waits for its end.
    bool scanWith(const QString& configPath);
    // Lays out three applications and returns the path of the configuration that scans them.
    QString fullTreeConfig();

    std::unique_ptr<FakeAppTree> m_tree;
    std::unique_ptr<DAWInstallationModel> m_model;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    QString m_applications;
    // Labels in order of emission, such as "scanning", "idle", "count 3", "finished".
    QStringList m_signals;
};

void tst_DAWInstallationModel::init()
{
    m_tree = std::make_unique<FakeAppTree>();
    QVERIFY(m_tree->isValid());
    m_applications = m_tree->folder(QStringLiteral("Applications"));
    m_model = std::make_unique<DAWInstallationModel>();
    // Attached while the model is still empty, so the first fill is checked too.
    m_tester = std::make_unique<QAbstractItemModelTester>(
        m_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    m_signals.clear();
    DAWInstallationModel* model = m_model.get();
    // The label is taken from the model's state at the moment of the signal, so a signal sent
    // before the state changed would record the wrong word. The count label below works the same
    // way.
    connect(model, &DAWInstallationModel::isScanningChanged, this, [this, model] {
        m_signals << (model->isScanning() ? QStringLiteral("scanning") : QStringLiteral("idle"));
    });
    connect(model, &DAWInstallationModel::countChanged, this,
        [this, model] { m_signals << QStringLiteral("count %1").arg(model->count()); });
    connect(model, &DAWInstallationModel::scanFinished, this,
        [this] { m_signals << QStringLiteral("finished"); });
}

void tst_DAWInstallationModel::cleanup()
{
    // The tester watches the model, so it goes first; the tree goes last because a scan may still
    // be reading it until the model is gone.
    m_tester.reset();
    m_model.reset();
    m_tree.reset();
}

bool tst_DAWInstallationModel::scanWith(const QString& configPath)
{
    // wait() reports only emissions that come after it is entered. This works because the end of a
    // scan is delivered through the event loop and not from within startScan(). A timeout returns
    // false, which callers check with QVERIFY.
    QSignalSpy finished(m_model.get(), &DAWInstallationModel::scanFinished);
    m_model->setScanConfigPath(configPath);
    m_model->startScan();
    return finished.wait(kScanWaitMs);
}

QString tst_DAWInstallationModel::fullTreeConfig()
{
    // Live 12 gets only the master script, so its spare one must be reported as missing. It is
    // also added before Live 11 yet expected in row 1, so the rows do not follow the order of
    // creation.
    const QString live12 = m_tree->addBundle(
        m_applications, QStringLiteral("Ableton Live 12 Suite.app"), QStringLiteral("12.0.5"));
    m_tree->addAbletonScript(live12, kMaster, QByteArray("version 2.1.0\n"));
    const QString live11 = m_tree->addBundle(
        m_applications, QStringLiteral("Ableton Live 11 Lite.app"), QStringLiteral("11.3.13"));
    m_tree->addAbletonScript(live11, kMaster, QByteArray("version 2.0.0\n"));
    // No content is passed here, and the expected record has this script installed with an empty
    // version.
    m_tree->addAbletonScript(live11, kSpare);
    m_tree->addBundle(m_applications, QStringLiteral("REAPER.app"), QStringLiteral("7.11"));
    return m_tree->writeConfig(FakeAppTree::embeddedConfig({ m_applications }));
}

void tst_DAWInstallationModel::rolesAndRecordsAgree_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QVariantMap>("record");

    auto status = [](const QString& name, bool installed, const QString& version) {
        return QVariant(QVariantMap { { QStringLiteral("name"), name },
            { QStringLiteral("isInstalled"), installed }, { QStringLiteral("version"), version } });
    };
    // Holds every role except appPath. Qt Test calls a data function before init(), when the tree
    // and its folder do not exist yet, so the path is checked separately in the test.
    auto record = [](const char* type, const char* name, const char* version, bool hasScripts,
                      bool allInstalled, const QVariantList& details) {
        return QVariantMap { { QStringLiteral("dawType"), QLatin1String(type) },
            { QStringLiteral("dawDisplayName"), QLatin1String(name) },
            { QStringLiteral("dawVersion"), QLatin1String(version) },
            { QStringLiteral("hasScripts"), hasScripts },
            { QStringLiteral("allScriptsInstalled"), allInstalled },
            { QStringLiteral("scriptDetails"), details } };
    };
    QTest::newRow("both installed") << 0
                                    << record("ableton", "Ableton Live 11 Lite", "11.3.13", true, true,
                                           { status(kMaster, true, QStringLiteral("2.0.0")),
                                               status(kSpare, true, QString()) });
    QTest::newRow("one missing") << 1
                                 << record("ableton", "Ableton Live 12 Suite", "12.0.5", true, false,
                                        { status(kMaster, true, QStringLiteral("2.1.0")),
                                            status(kSpare, false, QString()) });
    // With no scripts to look for, none can be missing: hasScripts is false while
    // allScriptsInstalled is true.
    QTest::newRow("no scripts") << 2 << record("reaper", "REAPER", "7.11", false, true, {});
}

void tst_DAWInstallationModel::rolesAndRecordsAgree()
{
    QFETCH(int, row);
    QFETCH(QVariantMap, record);
    QVERIFY(scanWith(fullTreeConfig()));
    QCOMPARE(m_model->rowCount(), 3);

    const QHash<int, QByteArray> names = m_model->roleNames();
    QCOMPARE(names.size(), 7);
    const QVariantMap fromLookup = m_model->getInstallation(row);
    const QModelIndex index = m_model->index(row);
    // Each role is compared twice: data() against the lookup, then the lookup against the expected
    // record. A role that gets a name but is missing from either access path fails here.
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        const QString name = QString::fromLatin1(it.value());
        QVERIFY2(it.key() >= Qt::UserRole + 1 && it.key() <= Qt::UserRole + 7, it.value().constData());
        QCOMPARE(m_model->data(index, it.key()), fromLookup.value(name));
        if (name != QLatin1String("appPath"))
            QCOMPARE(fromLookup.value(name), record.value(name));
    }
    // The path is the scanned folder plus the bundle name, so row 2 gives the folder followed by
    // "/REAPER.app".
    QCOMPARE(fromLookup.value(QStringLiteral("appPath")).toString(),
        m_applications + QLatin1Char('/') + record.value(QStringLiteral("dawDisplayName")).toString()
            + QStringLiteral(".app"));
    QCOMPARE(names.value(DAWInstallationModel::DawTypeRole), QByteArray("dawType"));
    QCOMPARE(names.value(DAWInstallationModel::ScriptDetailsRole), QByteArray("scriptDetails"));
    // Pins the number itself: Qt::UserRole is 256, and this is the seventh role after it.
    QCOMPARE(int(DAWInstallationModel::ScriptDetailsRole), 263);
    QVERIFY(!m_model->data(index, Qt::DisplayRole).isValid());
    // Row 3 is one past the last of the three rows, so the sibling index is invalid and data()
    // must return nothing for it.
    QVERIFY(!m_model->data(m_model->index(0).siblingAtRow(3), DAWInstallationModel::DawTypeRole).isValid());
}

void tst_DAWInstallationModel::lookupsByTypeAndIndex()
{
    QVERIFY(scanWith(fullTreeConfig()));
    const QVariantList ableton = m_model->getInstallationsForDaw(QStringLiteral("ableton"));
    QCOMPARE(ableton.size(), 2);
    QCOMPARE(
        ableton[0].toMap().value(QStringLiteral("dawDisplayName")), QStringLiteral("Ableton Live 11 Lite"));
    QCOMPARE(
        ableton[1].toMap().value(QStringLiteral("dawDisplayName")), QStringLiteral("Ableton Live 12 Suite"));
    // The type is matched exactly: a capital letter or a trailing space finds nothing.
    QCOMPARE(m_model->getInstallationsForDaw(QStringLiteral("Ableton")), QVariantList());
    QCOMPARE(m_model->getInstallationsForDaw(QStringLiteral("ableton ")), QVariantList());

    LogCapture log;
    // The valid rows are 0 to 2, so these are the nearest indexes outside on either side. Each
    // gives an empty map and a warning naming the index.
    QCOMPARE(m_model->getInstallation(-1), QVariantMap());
    QCOMPARE(m_model->getInstallation(3), QVariantMap());
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("getInstallation: index out of range: -1")));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("getInstallation: index out of range: 3")));
}

void tst_DAWInstallationModel::signalOrderOfEachEnding_data()
{
    QTest::addColumn<QByteArray>("config"); // of the second scan
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("rowsAfter");

    // A null configuration stands for scanning the same tree again. The count is then 3 both
    // before and after, yet the count signal is still expected, so it marks a completed result and
    // not a changed number.
    QTest::newRow("found") << QByteArray() << QStringList { "scanning", "idle", "count 3", "finished" } << 3;
    QTest::newRow("none") << QByteArray("{\"searchPaths\": [], \"daws\": []}")
                          << QStringList { "scanning", "idle", "count 0", "finished" } << 0;
    // The rows of the scan before stay.
    QTest::newRow("error") << QByteArray("not json") << QStringList { "scanning", "idle", "finished" } << 3;
}

void tst_DAWInstallationModel::signalOrderOfEachEnding()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, expected);
    QFETCH(int, rowsAfter);

    const QString full = fullTreeConfig();
    QVERIFY(scanWith(full));
    // Drops the labels of the first scan, which is there to fill three rows that the second scan
    // then replaces, empties or keeps.
    m_signals.clear();
    LogCapture log;
    // isNull() is true only for the "found" row; the other rows write their bytes to a second
    // file.
    QVERIFY(
        scanWith(config.isNull() ? full : m_tree->writeConfigBytes(config, QStringLiteral("second.json"))));
    QCOMPARE(m_signals, expected);
    QCOMPARE(m_model->count(), rowsAfter);
    QVERIFY(!m_model->isScanning());
    // Only the failed scan has no count label, so the warning must appear once there and not at
    // all in the other two cases.
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Scan error:")),
        expected.contains("count 0") || expected.contains("count 3") ? 0 : 1);
}

void tst_DAWInstallationModel::secondStartScanIsIgnored()
{
    const QString config = fullTreeConfig();
    LogCapture log;
    QSignalSpy finished(m_model.get(), &DAWInstallationModel::scanFinished);
    m_model->setScanConfigPath(config);
    m_model->startScan();
    // Called before control returns to the event loop, so the end of the first scan has not been
    // delivered and the model still counts as scanning.
    m_model->startScan();
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Scan already in progress, ignoring startScan()")), 1);
    QVERIFY(finished.wait(kScanWaitMs));
    // A later scan's end is the next signal: the ignored call left no scan behind.
    QVERIFY(scanWith(config));
    // One end from the wait above and one from scanWith(), whose own spy does not affect this one.
    // A scan queued by the ignored call would add a further start or end.
    QCOMPARE(finished.size(), 2);
    QCOMPARE(m_signals.count(QStringLiteral("scanning")), 2);
}

void tst_DAWInstallationModel::startScanFromScanFinishedRunsAScan()
{
    const QString empty
        = m_tree->writeConfigBytes("{\"searchPaths\": [], \"daws\": []}", QStringLiteral("empty.json"));
    const QString full = fullTreeConfig();
    QSignalSpy finished(m_model.get(), &DAWInstallationModel::scanFinished);
    int rescans = 0;
    // Connected after the handlers from init(), and Qt calls direct connections in that order, so
    // "finished" is recorded before the new scan adds "scanning". The counter lets only the first
    // end start another scan; without it each scan would start the next.
    connect(m_model.get(), &DAWInstallationModel::scanFinished, this, [&] {
        if (rescans++ == 0) {
            m_model->setScanConfigPath(full);
            m_model->startScan();
        }
    });
    m_model->setScanConfigPath(empty);
    m_model->startScan();
    // Keeps the event loop running until both ends have arrived. The first scan finds nothing and
    // the second three, so a final count of 3 shows that the new path was used.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kScanWaitMs);
    QCOMPARE(m_model->count(), 3);
    QCOMPARE(m_signals,
        (QStringList {
            "scanning", "idle", "count 0", "finished", "scanning", "idle", "count 3", "finished" }));
}

void tst_DAWInstallationModel::destroyedWhileScanning()
{
    m_model->setScanConfigPath(fullTreeConfig());
    m_model->startScan();
    // Released before the model it watches, as in cleanup(), which later finds both pointers
    // already empty.
    m_tester.reset();
    m_model.reset(); // waits for the scan thread; must not crash or leak a running thread
    QVERIFY(!m_model);
}

// Provides a QCoreApplication, whose event loop the waits need, without requiring a display.
QTEST_GUILESS_MAIN(tst_DAWInstallationModel)
#include "tst_DAWInstallationModel.moc"
