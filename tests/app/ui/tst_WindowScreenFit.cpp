/*
 * Checks the geometry that keeps a window and its frame inside the free area of a screen, first as
 * plain arithmetic and then on a real window. The table rows give a client rectangle, frame
 * margins and a free area to WindowScreenFit::fitted and compare the result. The last test
 * attaches the helper to a QWindow before showing it, then waits until the window system has
 * applied the corrected geometry.
 */
#include "app/ui/WindowScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

// A window that stays within the free area of its screen, frame included.
class tst_WindowScreenFit : public QObject
{
    Q_OBJECT

private slots:
    void fitted_data()
    {
        QTest::addColumn<QRect>("client");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QMargins none;
        // Left 1, top 24, right 1, bottom 1: on the 1366 x 768 screen this leaves 1364 x 743 for
        // the client.
        const QMargins titled(1, 24, 1, 1);
        const QRect laptop(0, 0, 1366, 768);
        QTest::newRow("fits: unchanged") << QRect(40, 60, 1280, 700) << titled << laptop << QRect(40, 60, 1280, 700);
        QTest::newRow("first size of a larger screen, frame below the screen")
            << QRect(1, 24, 1280, 800) << titled << laptop << QRect(1, 24, 1280, 743);
        QTest::newRow("too wide and too high for the screen")
            << QRect(0, 0, 2560, 1600) << none << QRect(0, 0, 1280, 720) << QRect(0, 0, 1280, 720);
        // Pushed back from the right and bottom edges: x is 1366 - 1 - 1000 = 365, y is 768 - 1 -
        // 650 = 117. The size is kept.
        QTest::newRow("remembered on a second screen that is gone: moved back")
            << QRect(2000, 300, 1000, 650) << titled << laptop << QRect(365, 24 + 93, 1000, 650);
        QTest::newRow("above and left of the screen")
            << QRect(-300, -50, 1000, 650) << titled << laptop << QRect(1, 24, 1000, 650);
        // The free area does not start at 0,0: the client begins at 70 + 1 and 25 + 24, and its
        // height is cut to 743 - 25 = 718.
        QTest::newRow("under a menu bar and beside a dock")
            << QRect(0, 0, 1280, 800) << titled << QRect(70, 25, 1296, 743) << QRect(71, 49, 1280, 718);
        QTest::newRow("screen to the left of the primary one")
            << QRect(-1500, 100, 1280, 800) << none << QRect(-1366, 0, 1366, 768) << QRect(-1366, 0, 1280, 768);
        QTest::newRow("no free area known: unchanged") << QRect(5, 5, 1280, 800) << titled << QRect()
                                                      << QRect(5, 5, 1280, 800);
    }

    void fitted()
    {
        QFETCH(QRect, client);
        QFETCH(QMargins, frame);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        const QRect result = WindowScreenFit::fitted(client, frame, available);
        QCOMPARE(result, expected);
        // Checks the rule itself besides the expected numbers. An empty area can contain nothing,
        // so that row is left out.
        if (!available.isEmpty())
            QVERIFY(available.contains(result.marginsAdded(frame)));
    }

    void clientRoomLeavesTheFrame()
    {
        QCOMPARE(WindowScreenFit::clientRoom(QRect(0, 0, 1366, 768), QMargins(1, 24, 1, 1)), QSize(1364, 743));
    }

    // A shown window larger than its screen is made to fit, and the window
    // hears how much room it has.
    void shownWindowIsBroughtInside()
    {
        QWindow window;
        window.setProperty("screenRoomWidth", 0);
        window.setProperty("screenRoomHeight", 0);
        const QRect available = window.screen()->availableGeometry();
        // Both the position and the size are out of bounds, so moving alone or shrinking alone
        // would not be enough.
        window.setGeometry(available.x() + 200, available.y() + 100, available.width() + 400,
            available.height() + 300);
        WindowScreenFit::attach(&window);
        // The room expected here is the whole free area, as no frame is taken off before the
        // window is shown.
        QCOMPARE(window.property("screenRoomWidth").toInt(), available.width());
        QCOMPARE(window.property("screenRoomHeight").toInt(), available.height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(available.contains(window.frameGeometry()));
        // The width must fill the room exactly; a window shrunk further than needed would still
        // pass the check above.
        QCOMPARE(window.width(), available.width() - window.frameMargins().left() - window.frameMargins().right());
    }
};

QTEST_MAIN(tst_WindowScreenFit)
#include "tst_WindowScreenFit.moc"
