#include "app/logging/LogFile.h"

#include <QtTest>

#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int modeOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// A disk that fills and empties on the test's word: "full" refuses every
// byte; "cut" takes the first few bytes of the next write, then is full.
std::atomic<bool> g_full { false };
std::atomic<int> g_cutAfter { -1 };

ssize_t fillingDisk(int fd, const void* data, size_t size)
{
    if (const int cut = g_cutAfter.exchange(-1); cut >= 0) {
        g_full.store(true);
        return ::write(fd, data, std::min(size, size_t(cut)));
    }
    if (g_full.load()) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, size);
}

// Standard error into a file while it lives.
class StandardErrorCapture
{
public:
    explicit StandardErrorCapture(const QString& path)
        : m_path(path)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StandardErrorCapture() { restore(); }
    QByteArray text()
    {
        restore();
        return readAll(m_path);
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QString m_path;
    int m_saved = -1;
};

QByteArray line(int i)
{
    return QStringLiteral("12:00:00.000 [info] line %1 ").arg(i, 4, 10, QLatin1Char('0')).toLatin1()
        + QByteArray(60, 'x') + '\n';
}

} // namespace

class tst_LogFile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rotatesWithinTheRunPastItsSize();
    void ownerOnlyWhateverTheUmask_data();
    void ownerOnlyWhateverTheUmask();
    void anEmptyLogNeverPushesTheLastOneOut();
    void aLinkInTheLogsPlaceKeepsWhatItPointsTo_data();
    void aLinkInTheLogsPlaceKeepsWhatItPointsTo();
    void aFullDiskIsReportedOnceAndLoggingResumes_data();
    void aFullDiskIsReportedOnceAndLoggingResumes();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_LogFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    g_full.store(false);
    g_cutAfter.store(-1);
}

void tst_LogFile::cleanup()
{
    g_full.store(false);
    g_cutAfter.store(-1);
}

void tst_LogFile::rotatesWithinTheRunPastItsSize()
{
    // A flood from a peer: the run's file is cut into parts of about the
    // limit; the newest parts are kept, in order, as the run's ".1" to ".4".
    const QString path = m_dir->filePath(QStringLiteral("talvix_link.log"));
    writeFile(path + ".1", "an earlier run\n");
    constexpr qint64 kLimit = 2000;
    LogFile log(path, LogFile::Options { kLimit, nullptr });
    QVERIFY(log.open("header\n"));
    constexpr int kLines = 200; // 18 KB: more parts than are kept
    for (int i = 0; i < kLines; ++i)
        log.append(line(i));

    QVERIFY(!QFile::exists(path + ".5"));
    QByteArray kept;
    for (int n = LogFile::kKeptOldFiles; n >= 0; --n) {
        const QString part = n == 0 ? path : QStringLiteral("%1.%2").arg(path).arg(n);
        const QByteArray content = readAll(part);
        QVERIFY2(content != "<missing>", qPrintable(part));
        QVERIFY2(content.size() <= kLimit + line(0).size() * 2, qPrintable(part));
        QCOMPARE(modeOf(part), 0600);
        kept += content;
    }
    QVERIFY(!kept.contains("an earlier run"));
    QVERIFY(kept.contains("Log continued: this run's earlier lines are in talvix_link.log.1"));
    // The newest lines, none lost or repeated, in order.
    QList<int> numbers;
    for (const QByteArray& l : kept.split('\n')) {
        const qsizetype at = l.indexOf("] line ");
        if (at >= 0)
            numbers << l.mid(at + 7, 4).toInt();
    }
    QVERIFY(numbers.size() >= LogFile::kKeptOldFiles * (kLimit / line(0).size()));
    QCOMPARE(numbers.last(), kLines - 1);
    for (qsizetype i = 1; i < numbers.size(); ++i)
        QCOMPARE(numbers.at(i), numbers.at(i - 1) + 1);
}

void tst_LogFile::ownerOnlyWhateverTheUmask_data()
{
    QTest::addColumn<int>("umask");
    QTest::newRow("022") << 022;
    QTest::newRow("000") << 0;
    QTest::newRow("077") << 077;
}

void tst_LogFile::ownerOnlyWhateverTheUmask()
{
    QFETCH(int, umask);
    const mode_t saved = ::umask(mode_t(umask));
    const QString folder = m_dir->filePath(QStringLiteral("data/TalvixLink"));
    const QString path = folder + QStringLiteral("/talvix_link.log");
    {
        LogFile log(path, LogFile::Options { 200, nullptr });
        const bool opened = log.open("header\n");
        for (int i = 0; i < 5; ++i)
            log.append(line(i)); // past the limit: a part made within the run
        ::umask(saved);
        QVERIFY(opened);
    }
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(m_dir->filePath(QStringLiteral("data"))), 0700);
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(modeOf(path + ".1"), 0600);

    // An earlier version's files, readable by all, are restricted at the next start.
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6644)));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
    QCOMPARE(modeOf(path), 0644);
    LogFile next(path);
    QVERIFY(next.open("header\n"));
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(modeOf(path + ".1"), 0600);
    QCOMPARE(modeOf(path + ".2"), 0600);
}

void tst_LogFile::anEmptyLogNeverPushesTheLastOneOut()
{
    // A run on a full disk could write nothing: its empty file must not take
    // ".1", where the crash report and the user look for the last run.
    const QString path = m_dir->filePath(QStringLiteral("talvix_link.log"));
    writeFile(path, "");
    writeFile(path + ".1", "the last real run\n");
    writeFile(path + ".2", "the one before\n");
    LogFile::rotate(path);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(readAll(path + ".1"), QByteArray("the last real run\n"));
    QCOMPARE(readAll(path + ".2"), QByteArray("the one before\n"));
    QVERIFY(!QFile::exists(path + ".3"));
}

void tst_LogFile::aLinkInTheLogsPlaceKeepsWhatItPointsTo_data()
{
    QTest::addColumn<QString>("linked");
    QTest::newRow("the log file, to a file of the user's") << "file";
    QTest::newRow("the log file, dangling") << "dangling";
    QTest::newRow("an old log, to a file of the user's") << "old file";
    QTest::newRow("the log folder, to a folder of the user's") << "folder";
}

// A link where the log or its folder goes: what it points to keeps its
// content and mode (and a dangling one's target is not made); the run's log
// is a file of its own.
void tst_LogFile::aLinkInTheLogsPlaceKeepsWhatItPointsTo()
{
    QFETCH(QString, linked);
    const QString users = m_dir->filePath(QStringLiteral("users"));
    QVERIFY(QDir().mkpath(users));
    QVERIFY(::chmod(QFile::encodeName(users).constData(), 0755) == 0);
    const QString text = users + QStringLiteral("/notes.txt");
    if (linked != QLatin1String("dangling")) {
        writeFile(text, "the user's text\n");
        QVERIFY(::chmod(QFile::encodeName(text).constData(), 0644) == 0);
    }
    QString folder = m_dir->filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(folder));
    if (linked == QLatin1String("folder")) {
        folder += QStringLiteral("/TalvixLink");
        QVERIFY(QFile::link(users, folder));
    }
    const QString path = folder + QStringLiteral("/talvix_link.log");
    if (linked == QLatin1String("file") || linked == QLatin1String("dangling"))
        QVERIFY(QFile::link(text, path));
    if (linked == QLatin1String("old file"))
        QVERIFY(QFile::link(text, path + QStringLiteral(".1")));
    {
        LogFile log(path, LogFile::Options { 200, nullptr });
        QVERIFY(log.open("header\n"));
        log.append("a line of this run\n");
        // Past its size: the run's file is rotated too.
        log.append(QByteArray(300, 'x') + '\n');
    }
    QCOMPARE(modeOf(users), 0755);
    if (linked == QLatin1String("dangling")) {
        QVERIFY(!QFileInfo::exists(text));
    } else {
        QCOMPARE(readAll(text), QByteArray("the user's text\n"));
        QCOMPARE(modeOf(text), 0644);
    }
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(modeOf(path), 0600);
}

void tst_LogFile::aFullDiskIsReportedOnceAndLoggingResumes_data()
{
    QTest::addColumn<int>("cutAfter"); // -1: the disk refuses the whole line
    QTest::newRow("line refused") << -1;
    QTest::newRow("line cut short") << 10;
}

void tst_LogFile::aFullDiskIsReportedOnceAndLoggingResumes()
{
    QFETCH(int, cutAfter);
    const QString path = m_dir->filePath(QStringLiteral("talvix_link.log"));
    LogFile log(path, LogFile::Options { LogFile::kDefaultMaxBytes, &fillingDisk });
    QStringList reasons;
    log.setFailureListener([&](const QString& reason) { reasons << reason; });
    QVERIFY(log.open("header\n"));
    log.append("before\n");

    StandardErrorCapture errors(m_dir->filePath(QStringLiteral("stderr.txt")));
    if (cutAfter >= 0)
        g_cutAfter.store(cutAfter);
    else
        g_full.store(true);
    for (int i = 0; i < 5; ++i)
        log.append(line(i));
    QCOMPARE(reasons, QStringList { QString::fromLocal8Bit(std::strerror(ENOSPC)) });
    QVERIFY(log.isFailing());
    QCOMPARE(log.lostLines(), 5);
    const QByteArray told = errors.text();
    QCOMPARE(told.count("cannot write the log file"), 1);
    QVERIFY2(told.contains(path.toLocal8Bit()), told.constData());

    // Space again: the next line goes in, after a note of what was lost.
    g_full.store(false);
    log.append("after\n");
    QVERIFY(!log.isFailing());
    QCOMPARE(log.lostLines(), 0);
    const QList<QByteArray> lines = readAll(path).split('\n');
    QCOMPARE(lines.at(0), QByteArray("header"));
    QCOMPARE(lines.at(1), QByteArray("before"));
    int at = 2;
    if (cutAfter >= 0)
        QCOMPARE(lines.at(at++), line(0).left(cutAfter));
    QVERIFY2(
        lines.at(at).endsWith("[warn] 5 log line(s) were not written: " + QByteArray(std::strerror(ENOSPC))),
        lines.at(at).constData());
    QCOMPARE(lines.at(at + 1), QByteArray("after"));

    // A later fill is a new failure, told again.
    g_full.store(true);
    log.append(line(9));
    QCOMPARE(reasons.size(), 2);
}

QTEST_GUILESS_MAIN(tst_LogFile)
#include "tst_LogFile.moc"
