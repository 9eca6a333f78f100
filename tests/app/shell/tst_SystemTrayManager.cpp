/*
 * Checks what the tray shows for each mix of connections and how it treats the main window. State
 * and tooltip come from static functions and need no tray object; the icon test inspects rendered
 * pixels. The remaining tests run where no system tray exists, so showing the icon does nothing,
 * closing is allowed to quit, and a window can still be brought back through restoreWindow or
 * bringForward. The window tests use a real QWindow, which has to be handed over with
 * setMainWindow before it can be restored.
 */
#include "app/shell/SystemTrayManager.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

// Lets the enum travel through the QVariant-based columns of the test table.
Q_DECLARE_METATYPE(SystemTrayManager::TrayIconState)

// The tray's state, tooltip and icons, and close handling without a tray
// (the offscreen platform has none; the real-window check covers a tray).
class tst_SystemTrayManager : public QObject
{
    Q_OBJECT

private slots:
    void stateAndTooltip_data()
    {
        QTest::addColumn<bool>("kalder");
        QTest::addColumn<bool>("daw");
        QTest::addColumn<SystemTrayManager::TrayIconState>("state");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("neither") << false << false << SystemTrayManager::STATE_DISCONNECTED
                                 << "Talvix Link v1.2.0\nStatus: Disconnected";
        // One connection is enough for the partial state, and the tooltip does not say which one
        // it is.
        QTest::newRow("controller only") << true << false << SystemTrayManager::STATE_PARTIAL
                                         << "Talvix Link v1.2.0\nStatus: Partially connected";
        QTest::newRow("DAW only") << false << true << SystemTrayManager::STATE_PARTIAL
                                  << "Talvix Link v1.2.0\nStatus: Partially connected";
        QTest::newRow("both") << true << true << SystemTrayManager::STATE_CONNECTED
                              << "Talvix Link v1.2.0\nStatus: Connected";
    }

    void stateAndTooltip()
    {
        QFETCH(bool, kalder);
        QFETCH(bool, daw);
        QFETCH(SystemTrayManager::TrayIconState, state);
        // QCOMPARE leaves the test on a mismatch, so the tooltip is checked only for a state that
        // was worked out correctly.
        QCOMPARE(SystemTrayManager::stateFor(kalder, daw), state);
        QTEST(SystemTrayManager::toolTipFor(state), "toolTip");
    }

    // Every visible pixel of the symbol takes the state's colour.
    void iconsAreTintedPerState()
    {
        SystemTrayManager tray(nullptr);
        const QImage connected = tray.icon(SystemTrayManager::STATE_CONNECTED).pixmap(22, 22).toImage();
        QVERIFY(!connected.isNull());
        int opaque = 0;
        for (int y = 0; y < connected.height(); ++y) {
            for (int x = 0; x < connected.width(); ++x) {
                const QColor pixel = connected.pixelColor(x, y);
                // Edge pixels are partly transparent through anti-aliasing, and their colour may
                // be off by rounding, so only fully opaque ones are compared.
                if (pixel.alpha() < 255)
                    continue;
                ++opaque;
                QCOMPARE(pixel.rgb(), QColor(0, 180, 0).rgb());
            }
        }
        // Without this an empty icon would pass, since the loop would have compared nothing.
        QVERIFY(opaque > 0);
    }

    void withoutATrayEveryCloseQuits()
    {
        // The rest of the test relies on this: with a tray present, the calls below could behave
        // differently.
        QVERIFY(!SystemTrayManager::isAvailable());
        SystemTrayManager tray(nullptr);
        QVERIFY(!tray.isVisible());
        QSignalSpy visible(&tray, &SystemTrayManager::visibleChanged);
        // The request has no effect without a tray, so visibility does not change and no signal
        // may be sent.
        tray.setVisible(true);
        QCOMPARE(visible.count(), 0);
        tray.showMessage("t", "m"); // dropped quietly
        // True lets the close go through and the program quit, as there is no icon from which a
        // hidden window could be restored.
        QVERIFY(tray.handleCloseRequest());
        QSignalSpy restored(&tray, &SystemTrayManager::restoreRequested);
        tray.restoreWindow(); // no window: only the signal
        QCOMPARE(restored.count(), 1);
    }

    // A second start and the tray's Restore bring the window back from the
    // dock too, and from the background: with no tray icon to click (none here)
    // a second start is the only way back to it.
    void theWindowIsBroughtBack_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("fromTray");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<Qt::WindowStates>("after");
        const Qt::WindowStates normal = Qt::WindowNoState;
        const Qt::WindowStates maximized = Qt::WindowMaximized;
        // The five starting situations run once for each way back, which gives ten rows. Both ways
        // must end in the same window state.
        for (const bool fromTray : { false, true }) {
            const char* by = fromTray ? "tray's Restore" : "second start";
            QTest::addRow("%s, minimized", by) << "minimized" << fromTray << true << normal;
            // Only the minimizing is undone; the window comes back maximized, not at its normal
            // size.
            QTest::addRow("%s, maximized then minimized", by)
                << "maximized then minimized" << fromTray << true << maximized;
            QTest::addRow("%s, behind another", by) << "behind" << fromTray << true << normal;
            QTest::addRow("%s, maximized behind another", by) << "maximized" << fromTray << true << maximized;
            QTest::addRow("%s, hidden with no tray icon", by) << "hidden" << fromTray << true << normal;
        }
    }
    void theWindowIsBroughtBack()
    {
        QFETCH(QString, before);
        QFETCH(bool, fromTray);
        QFETCH(bool, shown);
        QWindow window;
        window.resize(320, 240);
        // The hidden case never shows the window, so the call under test has to do it. In the
        // others the window must be exposed before its state is changed.
        if (before != "hidden") {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        // Both flags are set together: the maximized one stays beside the minimized one and tells
        // how large the window was.
        if (before == "maximized then minimized")
            window.setWindowStates(Qt::WindowMaximized | Qt::WindowMinimized);
        else if (before == "minimized")
            window.setWindowStates(Qt::WindowMinimized);
        else if (before == "maximized")
            window.setWindowStates(Qt::WindowMaximized);
        // Declared after the window and so destroyed before it, which keeps the window pointer
        // valid for the tray's whole life.
        SystemTrayManager tray(nullptr);
        tray.setMainWindow(&window);
        if (fromTray)
            tray.restoreWindow();
        else
            tray.bringForward();
        QCOMPARE(window.isVisible(), shown);
        // Out of the dock, and as large as it was before.
        if (shown)
            QTEST(window.windowStates(), "after");
    }
};

// Windows and pixmaps need a GUI application, so the guiless main would not do here.
QTEST_MAIN(tst_SystemTrayManager)
#include "tst_SystemTrayManager.moc"
