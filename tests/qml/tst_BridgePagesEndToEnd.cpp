// The bridge pages over the real bridge module and its controller, with the test
// bridge standing in for the DAW bridges (the real Cubase bridge reads the file).
#include "app/standin/StandInServices.h"
#include "app/ui/TintedSvgImageProvider.h"
#include "bridge/logic_cubase/KalderCubaseBridge.h"
#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/BridgeTestHosts.h"
#include "bridge/manager/DAWBridgeController.h"
#include "support/logging/LogCapture.h"
#include "support/service/TestSettings.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// The window has a fixed size and is visible, so that items get real geometry and mouse clicks can
// reach them.
const char kWindowQml[]
    = "import QtQuick\n"
      "import QtQuick.Controls\n"
      "import \"qrc:/TalvixLink/TalvixLinkContent/views\"\n"
      "ApplicationWindow { width: 1280; height: 900; visible: true; MainLayout { anchors.fill: "
      "parent } }\n";
// Cells no log line may ever carry.
const QString kSecretName = QStringLiteral("Zq7SecretCue");
constexpr int kWaitMs = 10000;
} // namespace

// The tests share one window, engine and bridge module and run in the order of declaration; the
// clipboard test depends on the DAW chosen by the test before it.
class tst_BridgePagesEndToEnd : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the window goes before its engine, and the host,
    // whose address the module receives, goes last.
    ApplicationController m_host;
    std::unique_ptr<ModuleGuard> m_guard;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QObject> m_window;

    QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(m_window.get()); }
    DAWBridgeController* controller() const { return BridgeModule::instance()->dawBridgeController(); }

    // Along the visual tree: a Repeater's items are no QObject children of it.
    static QQuickItem* findItem(QQuickItem* from, const QString& name, bool visibleOnly)
    {
        // Depth first, the starting item included, so the first match wins. isVisible() is also
        // false when a parent is hidden, so visibleOnly leaves out items on hidden pages.
        if (from->objectName() == name && (!visibleOnly || from->isVisible()))
            return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = findItem(child, name, visibleOnly))
                return found;
        }
        return nullptr;
    }

    // Finds hidden items too, which lets a test assert that a page is not shown.
    QQuickItem* item(const QString& name) const { return findItem(window()->contentItem(), name, false); }
    QQuickItem* visibleItem(const QString& name) const
    {
        return findItem(window()->contentItem(), name, true);
    }

    // Sends a mouse event to the window at the target's centre, so whatever lies on top there
    // receives it. True means only that the event was sent; a null target gives false, which lets
    // callers wrap a lookup and click in one check.
    bool click(QQuickItem* target)
    {
        if (!target)
            return false;
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return true;
    }

    // Clicks the chooser, then the tile named "dawOption_" plus the DAW name, such as
    // dawOption_Cubase. Each is awaited until it is visible and has a width, because the centre of
    // an item not yet laid out is no useful click position. The tile itself must already exist
    // right after the first click; only its appearance is waited for.
    bool chooseDaw(const QString& name)
    {
        QQuickItem* node = item(QStringLiteral("dawMouse"));
        if (!node || !QTest::qWaitFor([node] { return node->width() > 0 && node->isVisible(); }, kWaitMs))
            return false;
        click(node);
        QQuickItem* tile = item(QStringLiteral("dawOption_") + name);
        if (!tile || !QTest::qWaitFor([tile] { return tile->isVisible() && tile->width() > 0; }, kWaitMs)) {
            qWarning() << "no chooser tile" << name << tile << (tile ? tile->isVisible() : false);
            return false;
        }
        return click(tile);
    }

private slots:
    void initTestCase()
    {
        // Debug messages are switched on so that the check for leaked marker names covers them as
        // well; Qt's own debug output stays off.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\nqt.*.debug=false"));
        TestSettings::useProductStore();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        StandInServices::registerSingletons({ QStringLiteral("BridgeModule") });

        m_guard = std::make_unique<ModuleGuard>();
        BridgeModule* module = BridgeModule::instance();
        QVERIFY(module->initialize(&m_host));
        BridgeFactory factory = testBridgeFactory();
        // Replaces the Cubase entry of the test factory, so this one DAW is served by the real
        // bridge. The factory is handed over before the tests choose a DAW.
        factory.registerBridge(BridgeManager::DAW_CUBASE, BridgeFactory::makeBridge<KalderCubaseBridge>);
        module->bridgeManager()->setBridgeFactory(factory);
        QVERIFY(controller());
        // Must happen before the QML is loaded, which looks the singleton up by this name. The
        // engine does not own the instance, so the module has to outlive it.
        qmlRegisterSingletonInstance("TalvixLink", 1, 0, "BridgeModule", module);

        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        TintedSvgImageProvider::installOn(m_engine.get());
        QQmlComponent component(m_engine.get());
        component.setData(kWindowQml, QUrl(QStringLiteral("qrc:/bridge_end_to_end.qml")));
        m_window.reset(component.create());
        QVERIFY2(m_window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(window()));
    }

    void cleanupTestCase()
    {
        // The QML side goes first, since its bindings refer to the module.
        m_window.reset();
        m_engine.reset();
        m_guard.reset();
    }

    void chooserClickShowsTheLogicPage()
    {
        QVERIFY(chooseDaw(QStringLiteral("Logic Pro")));
        QTRY_COMPARE(BridgeModule::instance()->currentDAW(), int(BridgeManager::DAW_LOGIC));
        QQuickItem* page = item(QStringLiteral("logicPage"));
        QVERIFY(page);
        QTRY_VERIFY(page->isVisible());
        QVERIFY(!item(QStringLiteral("cubasePage"))->isVisible());
    }

    void clipboardTableIsImportedThroughThePopupAndNeverLogged()
    {
        QCOMPARE(BridgeModule::instance()->currentDAW(), int(BridgeManager::DAW_LOGIC));
        // Started before the clipboard changes, so messages logged while the table is examined are
        // captured as well.
        LogCapture log;
        // Three rows of tab-separated cells: a lock mark, a position and a name. The middle row
        // has an empty first cell, and the single arg() puts the secret name into all three.
        const QString table
            = QStringLiteral("🔒\t01:00:05:00\t%1 A\n\t01:00:10:00\t%1 B\n🔒\t01:00:20:00\t%1 C\n")
                  .arg(kSecretName);
        QGuiApplication::clipboard()->setText(table);
        QTRY_VERIFY_WITH_TIMEOUT(controller()->logicClipboardValid(), kWaitMs);

        QQuickItem* importMarkers = item(QStringLiteral("importMarkersButton"));
        // Waits for full opacity so the click does not come before the button has reacted to the
        // valid clipboard.
        QTRY_VERIFY(importMarkers && importMarkers->opacity() == 1.0);
        QVERIFY(click(importMarkers));
        // A Popup is a QObject but not an Item, so findItem() could not return it; the object tree
        // is searched instead.
        auto* popup = m_window->findChild<QObject*>(QStringLiteral("columnMappingPopup"));
        QVERIFY(popup);
        QTRY_VERIFY(popup->property("opened").toBool());
        QCOMPARE(popup->property("totalRowCount").toInt(), 3);
        QTRY_VERIFY(popup->property("canImport").toBool());

        QQuickItem* importButton = visibleItem(QStringLiteral("importButton"));
        QVERIFY(importButton);
        QTRY_VERIFY(importButton->width() > 0);
        QVERIFY(click(importButton));
        QTRY_COMPARE(controller()->logicImportedMarkerCount(), 3);
        QTRY_VERIFY(!popup->property("visible").toBool());
        QVERIFY(controller()->logicImportedMarkers().first().toMap().value("name").toString().startsWith(
            kSecretName));

        // Shows that the capture saw the import, so the loop below cannot pass merely because the
        // log was empty.
        QVERIFY(log.containsMessage(
            QStringLiteral("qml"), QStringLiteral("[BridgeLogicSettings] importLogicClipboardMarkers")));
        for (const LogCapture::Entry& entry : log.entries())
            QVERIFY2(!entry.message.contains(kSecretName), qPrintable(entry.category + ": " + entry.message));
    }

    void csvmidiMadeCubaseFileIsListed()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("csvmidi")).isEmpty())
            QSKIP("csvmidi is not installed (scripts/setup installs it)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The space, '#' and 'ü' are characters a URL has to encode; an unescaped '#' would start
        // a fragment and cut the file name off. Comparing cubaseFilePath() with this path later
        // shows that the page decodes the URL fully.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a b")));
        const QString csvPath = dir.filePath(QStringLiteral("markers.csv"));
        const QString midiPath = dir.filePath(QStringLiteral("a b/#1 ü.mid"));
        QFile csv(csvPath);
        QVERIFY(csv.open(QIODevice::WriteOnly));
        // With 480 ticks per quarter note and 500000 microseconds per quarter, tick 960 is at 1
        // second and tick 1920 at 2 seconds. The two Marker_t lines are the two markers expected
        // below.
        csv.write("0, 0, Header, 1, 2, 480\n1, 0, Start_track\n1, 0, Tempo, 500000\n1, 0, End_track\n"
                  "2, 0, Start_track\n2, 960, Marker_t, \"Intro\"\n2, 1920, Marker_t, \"Verse\"\n"
                  "2, 2000, End_track\n0, 0, End_of_file\n");
        // Flushes the text to disk before csvmidi reads it.
        csv.close();
        QProcess csvmidi;
        csvmidi.start(QStringLiteral("csvmidi"), { csvPath, midiPath });
        QVERIFY(csvmidi.waitForFinished(kWaitMs));
        QCOMPARE(csvmidi.exitCode(), 0);

        QVERIFY(chooseDaw(QStringLiteral("Cubase")));
        QTRY_COMPARE(BridgeModule::instance()->currentDAW(), int(BridgeManager::DAW_CUBASE));
        QQuickItem* page = item(QStringLiteral("cubasePage"));
        QTRY_VERIFY(page && page->isVisible());

        // The dialog hands over a URL; the page must turn it into this very path.
        QVERIFY(QMetaObject::invokeMethod(
            page, "_takeMarkerFile", Q_ARG(QVariant, QVariant::fromValue(QUrl::fromLocalFile(midiPath)))));
        QTRY_COMPARE(controller()->cubaseMarkerCount(), 2);
        QCOMPARE(controller()->cubaseFilePath(), midiPath);
        QQuickItem* list = page->findChild<QQuickItem*>(QStringLiteral("markerListView"));
        QVERIFY(list);
        QTRY_COMPARE(list->property("count").toInt(), 2);
        QQuickItem* status = page->findChild<QQuickItem*>(QStringLiteral("statusText"));
        QCOMPARE(status->property("text").toString(), QStringLiteral("#1 ü.mid  (2 markers)"));
    }
};

int main(int argc, char** argv)
{
    // Created before the test object, and so destroyed after it, because windows and the clipboard
    // need a living QGuiApplication.
    QGuiApplication app(argc, argv);
    tst_BridgePagesEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_BridgePagesEndToEnd.moc"
