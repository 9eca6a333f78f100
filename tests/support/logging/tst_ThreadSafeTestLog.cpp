#include "support/logging/ThreadSafeTestLog.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QMutex>
#include <QtCore/QThread>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {
Q_LOGGING_CATEGORY(lcWorker, "test.worker")

// Stands in for Qt Test's handler: what reached it, and whether any of it came
// from a thread other than the main one.
QMutex s_lock;
QStringList s_reached; // guarded by s_lock
bool s_offMainThread = false; // guarded by s_lock
QThread* s_main = nullptr;

void recordReached(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker locker(&s_lock);
    s_reached << message;
    if (QThread::currentThread() != s_main)
        s_offMainThread = true;
}

QString fileText(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    QByteArray text;
    char chunk[512];
    while (const size_t read = std::fread(chunk, 1, sizeof chunk, file))
        text.append(chunk, qsizetype(read));
    return QString::fromUtf8(text);
}
} // namespace

// Lines from other threads stay out of Qt Test's handler, and none is lost.
class tst_ThreadSafeTestLog : public QObject
{
    Q_OBJECT

private slots:
    void otherThreadsBypassTheHandlerInPlace()
    {
        s_main = QThread::currentThread();
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
        QVERIFY(out);
        const QtMessageHandler qtTest = qInstallMessageHandler(recordReached);
        ThreadSafeTestLog::install(out.get());

        std::unique_ptr<QThread> named(QThread::create([] {
            qCWarning(lcWorker) << "a warning from the worker";
            qInfo("a line without category");
        }));
        named->setObjectName(QStringLiteral("Worker"));
        std::unique_ptr<QThread> unnamed(
            QThread::create([] { qCDebug(lcWorker) << "from a nameless thread"; }));
        named->start();
        unnamed->start();
        const bool finished = named->wait() && unnamed->wait();
        qInfo("from the main thread");
        qInstallMessageHandler(qtTest);

        QVERIFY(finished);
        {
            QMutexLocker locker(&s_lock);
            QCOMPARE(s_reached, QStringList { "from the main thread" });
            QVERIFY(!s_offMainThread);
        }
        const QStringList lines = fileText(out.get()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.contains("QWARN  : [Worker] test.worker: a warning from the worker"));
        QVERIFY(lines.contains("QINFO  : [Worker] a line without category"));
        QVERIFY(lines.contains("QDEBUG : [other thread] test.worker: from a nameless thread"));
    }
};

QTEST_GUILESS_MAIN(tst_ThreadSafeTestLog)
#include "tst_ThreadSafeTestLog.moc"
