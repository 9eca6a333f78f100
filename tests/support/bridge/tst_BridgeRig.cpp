#include "support/bridge/BridgeRig.h"
#include "support/kalder/TestRegistries.h"

#include <QtCore/QThread>
#include <QtTest>

#include <atomic>

namespace {
// Stands in for Qt Test's handler: how many lines reached it, on which thread.
QThread* s_main = nullptr;
std::atomic<int> s_fromMain { 0 };
std::atomic<int> s_offMain { 0 };

void countReached(QtMsgType, const QMessageLogContext&, const QString&)
{
    (QThread::currentThread() == s_main ? s_fromMain : s_offMain).fetch_add(1);
}
} // namespace

// The rig itself: its hosts' device threads log from the handshake on, and Qt
// Test's logger is not safe against their lines (a crash between cases).
class tst_BridgeRig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(loadTestRegistries()); }

    void deviceThreadsLogAroundQtTestsHandler()
    {
        s_main = QThread::currentThread();
        const QtMessageHandler qtTest = qInstallMessageHandler(countReached);
        bool up = false;
        {
            BridgeRig rig;
            up = rig.start() && rig.flushDeviceThreads();
        }
        qInstallMessageHandler(qtTest);
        QVERIFY(up);
        QVERIFY(s_fromMain.load() > 0);
        QCOMPARE(s_offMain.load(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_BridgeRig)
#include "tst_BridgeRig.moc"
