/*
 * Runs shell children that write large amounts of zero bytes and checks how much of that output is
 * kept. A CappedOutput is attached to one channel before the child starts; it stores up to kCap
 * bytes, then either ends the child or counts and drops the rest. A process made by
 * createWithoutOutput() must leave nothing to read. The log budget test starts no child and works
 * on strings alone.
 */
#include "process/ChildProcess.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// An upper bound only: waitForFinished() returns as soon as the child ends.
constexpr int kWaitMs = 60000;
constexpr qsizetype kCap = 64 * 1024;
// Far more than any reader keeps: what a hostile archive or tool writes.
constexpr qint64 kFlood = qint64(64) * 1024 * 1024;
// Well above the cap, yet small enough for the child to write it all and exit by itself.
constexpr qint64 kModest = qint64(8) * 1024 * 1024;

// The channel text goes into the shell command as it stands: ">&2" sends the zeros to standard
// error, an empty one leaves them on standard output.
QStringList writing(qint64 bytes, const char* channel = "")
{
    return { QStringLiteral("-c"),
        QStringLiteral("head -c %1 /dev/zero %2").arg(bytes).arg(QLatin1String(channel)) };
}

} // namespace

// Children that write without end: read as the output comes, kept within a
// cap, or not read at all.
class tst_ChildProcess : public QObject
{
    Q_OBJECT

private slots:
    void pastTheCapTheChildIsEnded();
    void pastTheCapTheRestIsDropped_data();
    void pastTheCapTheRestIsDropped();
    void outputNobodyReadsIsNotKept();
    void aRunLogsABoundedAmount();
};

void tst_ChildProcess::pastTheCapTheChildIsEnded()
{
    const std::unique_ptr<QProcess> child(ChildProcess::create());
    auto* output = new ChildProcess::CappedOutput(
        child.get(), QProcess::StandardOutput, kCap, ChildProcess::CappedOutput::PastCap::Kill);
    child->start(QStringLiteral("/bin/sh"), writing(kFlood));
    QVERIFY(child->waitForFinished(kWaitMs));
    QCOMPARE(output->bytes().size(), kCap);
    QVERIFY(output->exceeded());
    // QProcess reports a child ended by a kill as CrashExit.
    QCOMPARE(child->exitStatus(), QProcess::CrashExit);
    // Some bytes past the cap may still arrive before the child dies, but fewer than the full
    // remainder shows it was stopped early.
    QVERIFY(output->dropped() < kFlood - kCap);
}

void tst_ChildProcess::pastTheCapTheRestIsDropped_data()
{
    QTest::addColumn<int>("channel");
    QTest::newRow("standard output") << int(QProcess::StandardOutput);
    QTest::newRow("standard error") << int(QProcess::StandardError);
}

void tst_ChildProcess::pastTheCapTheRestIsDropped()
{
    QFETCH(int, channel);
    const std::unique_ptr<QProcess> child(ChildProcess::create());
    auto* output = new ChildProcess::CappedOutput(
        child.get(), QProcess::ProcessChannel(channel), kCap, ChildProcess::CappedOutput::PastCap::Drop);
    child->start(
        QStringLiteral("/bin/sh"), writing(kModest, channel == QProcess::StandardError ? ">&2" : ""));
    QVERIFY(child->waitForFinished(kWaitMs));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), 0);
    QCOMPARE(output->bytes().size(), kCap);
    // Kept and dropped bytes add up to all that was written: 65536 + 8323072 = 8388608.
    QCOMPARE(output->dropped(), kModest - kCap);
    // Nothing waits in the process's own buffer either.
    QCOMPARE(child->bytesAvailable(), 0);
}

void tst_ChildProcess::outputNobodyReadsIsNotKept()
{
    const std::unique_ptr<QProcess> child(ChildProcess::createWithoutOutput());
    // A single arg() fills both %1 places, so each channel gets the full amount.
    child->start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"),
            QStringLiteral("head -c %1 /dev/zero; head -c %1 /dev/zero >&2").arg(kModest) });
    QVERIFY(child->waitForFinished(kWaitMs));
    QCOMPARE(child->exitCode(), 0);
    QCOMPARE(child->readAllStandardOutput().size(), 0);
    QCOMPARE(child->readAllStandardError().size(), 0);
}

void tst_ChildProcess::aRunLogsABoundedAmount()
{
    constexpr qsizetype kBudget = 100;
    ChildProcess::LogBudget budget(kBudget);
    QCOMPARE(budget.admit(QString(60, QLatin1Char('a'))), QString(60, QLatin1Char('a')));
    // 60 of the 100 characters are used, so 40 pass, followed by an ellipsis, and 20 are counted
    // as cut.
    const QString cut = budget.admit(QString(60, QLatin1Char('b')));
    QVERIFY(cut.startsWith(QString(40, QLatin1Char('b')) + QChar(0x2026)));
    QVERIFY(!cut.contains(QString(41, QLatin1Char('b'))));
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(budget.admit(QStringLiteral("more output")), QString());
    // The 20 cut above plus 1000 times the 11 characters of "more output".
    QCOMPARE(budget.closingNote(), QStringLiteral("11020 more characters of output were not logged"));
    budget.reset();
    QCOMPARE(budget.admit(QStringLiteral("next run")), QStringLiteral("next run"));
    QCOMPARE(budget.closingNote(), QString());
}

QTEST_GUILESS_MAIN(tst_ChildProcess)
#include "tst_ChildProcess.moc"
