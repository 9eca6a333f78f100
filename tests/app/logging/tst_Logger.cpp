/*
 * Checks the log's line format, file rotation, filter rules, redaction and hand-over to the
 * uploader. Much of it starts a separate probe program against a throwaway data folder, then reads
 * back the exit code, the log file, the JSON batches or standard error, so each start begins with
 * fresh process state. The remaining tests call the logging classes inside the test process and
 * share its open log file, its filter rules and the tag of the test thread. Those tests therefore
 * depend on running in declaration order and on putting changed state back.
 */
#include "logging/DeviceLogContext.h"
#include "app/logging/GoogleCloudLogger.h"
#include "app/logging/Logger.h"
#include "logging/ScopedTimer.h"
#include "support/files/SmallDisk.h"

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTestService, "device.service")
Q_LOGGING_CATEGORY(lcTestMidi, "midi.manager")
Q_LOGGING_CATEGORY(lcTestThreads, "app.controller")

namespace {

// Used as both user and group in the chown below. It must stay equal to the numbers in the setpriv
// arguments, because the probe then runs under exactly that identity.
constexpr uid_t kOtherUser = 65534;

// The category part is optional because lines of the default category are written without one. The
// trailing space before the text is required even when the text is empty.
const QRegularExpression kLinePattern(
    QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d\d\d \[(debug|info|warn|error|fatal|log)\]( <[^>]+>)? .*$)"));

// Mirrors how Qt builds the application data path on Linux: data home, then organisation name,
// then application name. If the probe's names change, the tests look in the wrong folder.
QString appDataFolder(const QString& dataHome)
{
    return dataHome + QStringLiteral("/Talvix Controllers/TalvixLink");
}

// A file that cannot be opened gives the same empty list as an empty file, so callers need a check
// on the content as well. Blank lines are dropped, which means list indexes count non-empty lines
// only.
QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Starts the probe program with its own data folder and log rules.
int runProbe(const QString& dataHome, const QString& run, const QByteArray& rules = QByteArray(),
    bool setRules = false, QByteArray* standardError = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    // Both variables are dropped so that rules set in the developer's shell cannot change the
    // outcome; Qt itself reads the second one.
    env.remove(QStringLiteral("TALVIXLINK_LOG_RULES"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    // A separate flag is needed because an unset variable and one set to an empty text are
    // different cases, and filterRules tests both.
    if (setRules)
        env.insert(QStringLiteral("TALVIXLINK_LOG_RULES"), QString::fromLatin1(rules));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(LOGGER_PROBE_PATH), { run });
    // False after a timeout and also when the program could not be started. The two negative
    // results differ from the expected 0, so a comparison with 0 fails for a hang, a failed start
    // and a crash alike.
    if (!p.waitForFinished(30000))
        return -100;
    if (standardError)
        *standardError = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -101;
}

} // namespace

// Qt Test runs these slots in the order they are declared. concurrentThreadsNeverInterleave calls
// Logger::init(), and the repeat and timer tests after it use the log file that call opened, so
// keep them behind it.
class tst_Logger : public QObject
{
    Q_OBJECT
private slots:
    void formatLine_data();
    void formatLine();
    void timeFieldsArePadded_data();
    void timeFieldsArePadded();
    void nestedDeviceLogScope();
    void rotationOverSixStarts();
    void rotationWithGap();
    void filterRules_data();
    void filterRules();
    void headerThenFormattedLines();
    void handOverToUploader();
    void unwritableFolderKeepsRunning();
    void logFileWithoutTheUploader();
    void aLogThatCannotBeWrittenIsToldOnce();
    void aLogThatCannotOpenIsToldAsOne();
    void concurrentThreadsNeverInterleave();
    void repeatsOfOneLineAreCapped();
    void scopedTimerLogsOnlyWhenEnabled();
    void noSecretTheProgramHoldsReachesTheLogOrTheBatches();
};

void tst_Logger::formatLine_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("expected");
    QTest::newRow("debug named") << int(QtDebugMsg) << QByteArray("device.service")
                                 << "12:03:04.005 [debug] <device.service> hi";
    QTest::newRow("info") << int(QtInfoMsg) << QByteArray("midi.manager")
                          << "12:03:04.005 [info] <midi.manager> hi";
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("OSC") << "12:03:04.005 [warn] <OSC> hi";
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("mmc") << "12:03:04.005 [error] <mmc> hi";
    QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("app.tray")
                           << "12:03:04.005 [fatal] <app.tray> hi";
    // 77 matches no QtMsgType value and so exercises the fallback label.
    QTest::newRow("unknown type") << 77 << QByteArray("app.tray") << "12:03:04.005 [log] <app.tray> hi";
    // The name "default" and a null category must give the same line, with no angle brackets at
    // all.
    QTest::newRow("default category") << int(QtInfoMsg) << QByteArray("default") << "12:03:04.005 [info] hi";
    QTest::newRow("null category") << int(QtInfoMsg) << QByteArray() << "12:03:04.005 [info] hi";
}

void tst_Logger::formatLine()
{
    QFETCH(int, type);
    QFETCH(QByteArray, category);
    QFETCH(QString, expected);
    const QTime t(12, 3, 4, 5);
    // constData() of a null QByteArray points to an empty string and is not null, so the null case
    // has to be passed on explicitly.
    QCOMPARE(Logger::formatLine(t, QtMsgType(type), category.isNull() ? nullptr : category.constData(),
                 QStringLiteral("hi")),
        expected);
}

void tst_Logger::timeFieldsArePadded_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected");
    QTest::newRow("midnight") << QTime(0, 0, 0, 0) << "00:00:00.000 [info] hi";
    QTest::newRow("last millisecond") << QTime(23, 59, 59, 999) << "23:59:59.999 [info] hi";
    // Milliseconds need three digits: 40 has to come out as 040, since .40 would read as 400 ms.
    QTest::newRow("tens") << QTime(10, 20, 30, 40) << "10:20:30.040 [info] hi";
}

void tst_Logger::timeFieldsArePadded()
{
    QFETCH(QTime, time);
    QFETCH(QString, expected);
    QCOMPARE(Logger::formatLine(time, QtInfoMsg, nullptr, QStringLiteral("hi")), expected);
}

void tst_Logger::nestedDeviceLogScope()
{
    // Expects that no earlier test has left a tag on this thread.
    QVERIFY(DeviceLogContext::current().isEmpty());
    {
        DeviceLogScope outer(QStringLiteral("[Kalder A]"));
        QCOMPARE(DeviceLogContext::current(), QStringLiteral("[Kalder A]"));
        {
            DeviceLogScope inner(QStringLiteral("[Kalder B]"));
            QCOMPARE(DeviceLogContext::current(), QStringLiteral("[Kalder B]"));
        }
        // Leaving the inner scope has to bring back the outer tag; merely clearing it would fail
        // here.
        QCOMPARE(DeviceLogContext::current(), QStringLiteral("[Kalder A]"));
    }
    QVERIFY(DeviceLogContext::current().isEmpty());

    // The tag is per thread.
    DeviceLogContext::set(QStringLiteral("[gui]"));
    // Starts with a non-empty text, so finding it empty later proves that the thread ran and saw
    // no tag, although "[gui]" is set on this one.
    QString seenOnOtherThread = QStringLiteral("unset");
    QThread* t = QThread::create([&] { seenOnOtherThread = DeviceLogContext::current(); });
    t->start();
    // The thread writes to a local variable by reference, so it must have ended before that
    // variable is read or goes out of scope.
    QVERIFY(t->wait(5000));
    delete t;
    QVERIFY(seenOnOtherThread.isEmpty());
    // A tag left here would show up in later lines from the test thread, such as the one
    // concurrentThreadsNeverInterleave expects to be untagged.
    DeviceLogContext::clear();
    QVERIFY(DeviceLogContext::current().isEmpty());
}

void tst_Logger::rotationOverSixStarts()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // All six starts share one data folder, and each writes its own number into its log, which
    // later tells which start a rotated file came from.
    for (int run = 1; run <= 6; ++run)
        QCOMPARE(runProbe(home.path(), QString::number(run)), 0);

    const QString base = appDataFolder(home.path()) + QStringLiteral("/talvix_link.log");
    auto runOf = [](const QString& path) {
        for (const QString& line : readLines(path)) {
            // The searched text is 10 characters long, hence the offset below. A file that is
            // missing or lacks the text yields -1, which matches no start.
            const int at = line.indexOf(QStringLiteral("probe run "));
            if (at >= 0)
                return line.mid(at + 10).toInt();
        }
        return -1;
    };
    // Five files are kept in all. After six starts the current file is from start 6 and .4 from
    // start 2, while the log of start 1 has dropped out instead of becoming .5.
    QCOMPARE(runOf(base), 6);
    QCOMPARE(runOf(base + ".1"), 5);
    QCOMPARE(runOf(base + ".2"), 4);
    QCOMPARE(runOf(base + ".3"), 3);
    QCOMPARE(runOf(base + ".4"), 2);
    QVERIFY(!QFile::exists(base + ".5"));
}

void tst_Logger::rotationWithGap()
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("talvix_link.log"));
    // A failing QVERIFY in this lambda returns from the lambda only; the failure is recorded but
    // the test carries on.
    auto write = [](const QString& path, const QByteArray& content) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    // The marker text keeps a missing file apart from an existing empty one.
    auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    write(base, "current");
    write(base + ".1", "one");
    write(base + ".3", "three");
    // Each existing file moves up by one and the gap moves with it: .3 becomes .4, .1 becomes .2
    // and the current file becomes .1. Nothing was at .2, so .3 ends up missing. The base file is
    // not created anew by this call.
    Logger::rotateLogFiles(base);
    QCOMPARE(read(base), QByteArray("<missing>"));
    QCOMPARE(read(base + ".1"), QByteArray("current"));
    QCOMPARE(read(base + ".2"), QByteArray("one"));
    QCOMPARE(read(base + ".3"), QByteArray("<missing>"));
    QCOMPARE(read(base + ".4"), QByteArray("three"));
}

void tst_Logger::filterRules_data()
{
    QTest::addColumn<bool>("setRules");
    QTest::addColumn<QByteArray>("rules");
    QTest::addColumn<bool>("midiDebugWritten");
    QTest::addColumn<bool>("deviceDebugWritten");
    // By default debug lines of midi.manager are held back while those of device.service are
    // written.
    QTest::newRow("defaults") << false << QByteArray() << false << true;
    QTest::newRow("set but empty keeps defaults") << true << QByteArray() << false << true;
    QTest::newRow("all debug on") << true << QByteArray("*.debug=true") << true << true;
    // The given rule turns the MIDI lines on and says nothing about device.service, whose debug
    // lines stay on.
    QTest::newRow("replaces defaults whole") << true << QByteArray("midi.*.debug=true") << true << true;
    QTest::newRow("device off") << true << QByteArray("*.debug=false") << false << false;
}

void tst_Logger::filterRules()
{
    QFETCH(bool, setRules);
    QFETCH(QByteArray, rules);
    QFETCH(bool, midiDebugWritten);
    QFETCH(bool, deviceDebugWritten);
    QTemporaryDir home;
    QCOMPARE(runProbe(home.path(), QStringLiteral("1"), rules, setRules), 0);
    const QString log = readLines(appDataFolder(home.path()) + "/talvix_link.log").join('\n');
    // The whole formatted start of the line is searched for, so a line with the wrong level or
    // category counts as not written.
    QCOMPARE(log.contains(QStringLiteral("[debug] <midi.manager> midi debug line")), midiDebugWritten);
    QCOMPARE(log.contains(QStringLiteral("[debug] <device.service> device debug line")), deviceDebugWritten);
}

void tst_Logger::headerThenFormattedLines()
{
    QTemporaryDir home;
    QCOMPARE(runProbe(home.path(), QStringLiteral("7")), 0);
    const QStringList lines = readLines(appDataFolder(home.path()) + "/talvix_link.log");
    // Guards the fixed indexes used below, since QList::at() must not be called out of range.
    QVERIFY(lines.size() > 12);
    const QString rule(78, QLatin1Char('='));
    QCOMPARE(lines.at(0), rule);
    QCOMPARE(lines.at(1), QStringLiteral(" Talvix Link Log"));
    QCOMPARE(lines.at(2), QStringLiteral(" Version: 1.2.0"));
    QVERIFY(lines.at(3).startsWith(QStringLiteral(" Date: ")));
    // The label " Date: " is 7 characters long; what follows it must parse as an ISO date.
    QVERIFY(QDateTime::fromString(lines.at(3).mid(7), Qt::ISODate).isValid());
    QVERIFY(lines.at(4).startsWith(QStringLiteral(" OS: ")));
    QVERIFY(lines.at(5).startsWith(QStringLiteral(" CPU: ")));
    // The label alone takes 6 characters, so a longer line means that some processor name was
    // found.
    QVERIFY(lines.at(5).size() > 6);
    QVERIFY(lines.at(6).startsWith(QStringLiteral(" Hostname: ")));
    QVERIFY(lines.at(7).startsWith(QStringLiteral(" Kernel: ")));
    QCOMPARE(lines.at(8), rule);
    // The header fills indexes 0 to 8. From 9 on, every line has passed through the formatter and
    // must carry a time and level.
    for (int i = 9; i < lines.size(); ++i)
        QVERIFY2(kLinePattern.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
    // This separator is itself a log message and is 80 characters wide, unlike the 78 of the plain
    // header rules.
    QVERIFY(lines.at(9).endsWith(QStringLiteral("[info] ") + QString(80, QLatin1Char('='))));
    QVERIFY(lines.at(10).contains(QStringLiteral("[info] System Information - Version: \"1.2.0\"")));
    QVERIFY(lines.join('\n').contains(QStringLiteral("[info] probe run 7")));
}

void tst_Logger::handOverToUploader()
{
    // The uploader's own debug lines would feed themselves; a line without a
    // category still reaches it, as "default" (which the entry leaves out).
    QTemporaryDir home;
    // With all debug output switched on, the filter rules cannot be what keeps the uploader's
    // debug line out of the batches; only the hand-over can.
    QCOMPARE(runProbe(home.path(), QStringLiteral("handover"), "*.debug=true", true), 0);
    QMap<QString, QJsonObject> payloads;
    const QDir batches(appDataFolder(home.path()) + QStringLiteral("/log_batches"));
    for (const QString& name : batches.entryList({ QStringLiteral("batch_*.json") }, QDir::Files)) {
        QFile file(batches.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray entries
            = QJsonDocument::fromJson(file.readAll()).object().value("entries").toArray();
        for (const QJsonValue& entry : entries) {
            const QJsonObject payload = entry.toObject().value("jsonPayload").toObject();
            // Keyed by message text, so a repeated message would keep just its last payload. That
            // is enough here, where presence and category are all that is checked.
            payloads.insert(payload.value("message").toString(), payload);
        }
    }
    QVERIFY2(
        !payloads.contains(QStringLiteral("uploader debug line")), qPrintable(payloads.keys().join('|')));
    QCOMPARE(payloads.value(QStringLiteral("uploader warning line")).value("category").toString(),
        QStringLiteral("app.cloudlogger"));
    QCOMPARE(payloads.value(QStringLiteral("midi debug handed over")).value("category").toString(),
        QStringLiteral("midi.manager"));
    // Must come before the category check: a missing key would yield an empty object, which has no
    // category either and would pass.
    QVERIFY2(
        payloads.contains(QStringLiteral("line without category")), qPrintable(payloads.keys().join('|')));
    QVERIFY(!payloads.value(QStringLiteral("line without category")).contains("category"));
}

void tst_Logger::unwritableFolderKeepsRunning()
{
    // A plain file where the data folder should be: nothing can be created below it.
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("blocked"));
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QCOMPARE(runProbe(blocker, QStringLiteral("1")), 0);
    // The blocking file must still be the only entry, so the probe has not fallen back to creating
    // something next to it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList { "blocked" });
}

void tst_Logger::logFileWithoutTheUploader()
{
    // Start-up screens the settings file between the two steps, so the first
    // must leave the uploader's worker (a settings reader) unstarted.
    QTemporaryDir home;
    QCOMPARE(runProbe(home.path(), QStringLiteral("file-only")), 0);
    const QStringList lines = readLines(appDataFolder(home.path()) + QStringLiteral("/talvix_link.log"));
    QVERIFY(lines.join('\n').contains(QStringLiteral("System Information - Version:")));
    QVERIFY(lines.join('\n').contains(QStringLiteral("[info] probe run file-only")));
}

void tst_Logger::aLogThatCannotBeWrittenIsToldOnce()
{
    // The log file opens on a disk that then takes no byte more. (A link to
    // the system's always-full device would not do: a link in the log's place
    // is never written through.)
    SmallDisk disk;
    QVERIFY(disk.isValid());
    const QString home = disk.filePath(QStringLiteral("home"));
    // The folder has to exist before the disk is filled, as there may be no room to make it
    // afterwards.
    QVERIFY(QDir().mkpath(appDataFolder(home)));
    QVERIFY(disk.fill());
    QByteArray errors;
    const int exit = runProbe(home, QStringLiteral("full-disk"), {}, false, &errors);
    // Done ahead of the checks because a failing QCOMPARE returns from the test at once.
    disk.release();
    QCOMPARE(exit, 0);
    // Exactly one notice is expected: zero would mean the loss went unreported, more would mean
    // that standard error is flooded line by line.
    QCOMPARE(errors.count("cannot write the log file"), 1);
    QVERIFY2(errors.contains("talvix_link.log"), errors.constData());
}

// Home, configuration, data and cache folders read-only: the run goes on
// without a log file, and says so as it does for a full disk. Run as an
// ordinary user: root writes into read-only folders.
void tst_Logger::aLogThatCannotOpenIsToldAsOne()
{
    // Root ignores the permission bits, so in that case the probe has to be started under another
    // identity, which needs setpriv.
    const bool root = ::geteuid() == 0;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (root && setpriv.isEmpty())
        QSKIP("setpriv is not installed");
    // Where the other user may walk to it.
    QTemporaryDir top(QStringLiteral("/tmp/talvixlink-logger-XXXXXX"));
    QVERIFY(top.isValid());
    // QTemporaryDir makes its folder accessible to its owner alone; without this the other user
    // could not reach the folders inside.
    QVERIFY(::chmod(QFile::encodeName(top.path()).constData(), 0755) == 0);
    QStringList homes;
    for (const char* name : { "home", "home/config", "home/data", "home/cache" }) {
        const QString folder = top.filePath(QLatin1String(name));
        QVERIFY(QDir().mkpath(folder));
        homes << folder;
    }
    // Innermost first: a folder made read-only can take no more changes below it.
    std::reverse(homes.begin(), homes.end());
    for (const QString& folder : std::as_const(homes)) {
        if (root)
            QVERIFY(::chown(QFile::encodeName(folder).constData(), kOtherUser, kOtherUser) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), top.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), top.filePath(QStringLiteral("home/config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), top.filePath(QStringLiteral("home/data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), top.filePath(QStringLiteral("home/cache")));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.remove(QStringLiteral("TALVIXLINK_LOG_RULES"));
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    const QStringList probe { QStringLiteral(LOGGER_PROBE_PATH), QStringLiteral("unopened") };
    // setpriv replaces itself with the probe, so the exit code read below is the probe's own.
    // Clearing the supplementary groups keeps root's group rights from carrying over.
    if (root)
        p.start(setpriv, QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                             QStringLiteral("--clear-groups") } + probe);
    else
        p.start(probe.first(), probe.mid(1));
    QVERIFY(p.waitForFinished(30000));
    const QByteArray errors = p.readAllStandardError();
    // Removing entries needs write permission on their folder, so QTemporaryDir could not delete
    // the tree as an ordinary user without this.
    for (const QString& folder : std::as_const(homes))
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
        qPrintable(QStringLiteral("exit %1: %2").arg(p.exitCode()).arg(QString::fromLocal8Bit(errors))));
    QCOMPARE(errors.count("cannot write the log file"), 1);
    QVERIFY2(errors.contains("this run keeps no log file"), errors.constData());
    // Nothing at all may have been created in the data folder, not even an empty subfolder.
    QCOMPARE(QDir(top.filePath(QStringLiteral("home/data"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList {});
}

void tst_Logger::concurrentThreadsNeverInterleave()
{
    // These are the logger's own calls in the test process, not the probe. The log file stays in
    // use for the tests that follow.
    Logger::setupFilterRules();
    Logger::init();
    QVERIFY(Logger::logFile() && Logger::logFile()->isOpen());
    const QString path = Logger::logFile()->fileName();
    QVERIFY(path.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));

    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    QList<QThread*> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads << QThread::create([t] {
            // The tag carries the same number as the message text, so a tag leaking from one
            // thread to another becomes visible as a mismatch.
            DeviceLogScope scope(QStringLiteral("[unit-%1]").arg(t));
            // The + binds tighter than <<, so the message is streamed as one finished text. Each
            // one differs in its line number and so is not a repeat that the cap would swallow.
            for (int i = 0; i < kLines; ++i)
                qCInfo(lcTestThreads).noquote()
                    << QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(40, 'x');
        });
    }
    for (QThread* th : threads)
        th->start();
    for (QThread* th : threads) {
        // Waiting comes first because a running QThread must not be deleted, and because the file
        // is read only once all threads are done.
        QVERIFY(th->wait(30000));
        delete th;
    }
    qCWarning(lcTestService) << "untagged on the test thread";
    // Relies on the default rules installed at the top of this test, which hold back debug output
    // of this category.
    qCDebug(lcTestMidi) << "must not appear";

    // Read while the logger still has the file open and without any flush here, so lines must
    // reach the file as they are logged.
    const QStringList lines = readLines(path);
    QSet<QString> seen;
    // The pattern is anchored at both ends and wants all 40 filler characters, so a line cut short
    // or mixed with another fails. A single digit is enough for 8 threads; more than 10 would need
    // a wider group.
    const QRegularExpression threadLine(QStringLiteral(
        R"(^\d\d:\d\d:\d\d\.\d\d\d \[info\] <app\.controller> \[unit-(\d)\] thread (\d) line (\d+) x{40}$)"));
    for (const QString& line : lines) {
        // The space after the word matters: the test thread's own line ends in "thread" and is
        // thereby skipped.
        if (!line.contains(QStringLiteral(" thread ")))
            continue;
        const auto m = threadLine.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        QCOMPARE(m.captured(1), m.captured(2));
        seen.insert(m.captured(2) + ':' + m.captured(3));
    }
    // A set of thread and line pairs, so a line written twice cannot make up for a lost one: 8 ×
    // 300 = 2400 different pairs are required.
    QCOMPARE(seen.size(), kThreads * kLines);
    const QString all = lines.join('\n');
    QVERIFY(all.contains(QStringLiteral("[warn] <device.service> untagged on the test thread")));
    QVERIFY(!all.contains(QStringLiteral("must not appear")));
}

void tst_Logger::repeatsOfOneLineAreCapped()
{
    // One line over and over: the first few reach the file and the uploader,
    // then one line with the count of the rest, before the next line.
    QVERIFY(Logger::logFile());
    const QString path = Logger::logFile()->fileName();
    constexpr int kRepeats = 1000;
    for (int i = 0; i < kRepeats; ++i)
        qCWarning(lcTestService) << "the same fault again";
    // A different message ends the run of repeats and makes the logger write the pending count
    // first.
    qCInfo(lcTestService) << "something else";

    const QStringList lines = readLines(path);
    QStringList tail;
    // The log file also holds lines of earlier tests, so only the relevant ones are picked. The
    // time and its following space take 13 characters and are cut off, leaving text that can be
    // compared exactly.
    for (const QString& line : lines)
        if (line.contains(QStringLiteral("the same fault again")) || line.contains(QStringLiteral("Last message"))
            || line.contains(QStringLiteral("something else")))
            tail << line.mid(13);
    const QString repeated = QStringLiteral("[warn] <device.service> the same fault again");
    // Three copies, the count line and the line that ended the run. Of 1000 repeats 3 are written,
    // which leaves the 997 named in the count.
    QCOMPARE(tail.size(), 5);
    QCOMPARE(tail.mid(0, 3), (QStringList { repeated, repeated, repeated }));
    QVERIFY2(tail.at(3).startsWith("[warn] <device.service> Last message repeated 997 more times in "),
        qPrintable(tail.at(3)));
    QCOMPARE(tail.at(4), QStringLiteral("[info] <device.service> something else"));

    GoogleCloudLogger* cloud = GoogleCloudLogger::instance();
    QVERIFY(cloud);
    // The batches are read straight afterwards, so the entries must be on disk by the time this
    // returns.
    cloud->flush();
    QStringList uploaded;
    const QDir batches(cloud->batchFolder());
    for (const QString& name : batches.entryList({ QStringLiteral("batch_*.json") }, QDir::Files)) {
        QFile file(batches.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).object().value("entries").toArray()) {
            if (entry.toObject().value("sessionId").toString() != cloud->sessionId())
                continue; // an earlier run's batch
            const QString message = entry.toObject().value("jsonPayload").toObject().value("message").toString();
            if (message.contains(QStringLiteral("the same fault again")) || message.startsWith(QStringLiteral("Last message")))
                uploaded << message;
        }
    }
    // The same three copies and count line as in the file; the differing line is not collected
    // here.
    QCOMPARE(uploaded.size(), 4);
    // entryList() sorts by name by default, so this also relies on batch names sorting in the
    // order they were written.
    QVERIFY2(uploaded.last().startsWith("Last message repeated 997 more times"), qPrintable(uploaded.last()));
}

void tst_Logger::scopedTimerLogsOnlyWhenEnabled()
{
    QVERIFY(Logger::logFile());
    const QString path = Logger::logFile()->fileName();
    {
        // Runs under the rules left by the earlier tests, where timer output is off. The timer
        // would log when it is destroyed at the end of this block.
        ScopedTimer timer(QStringLiteral("quietOperation"));
    }
    QLoggingCategory::setFilterRules(QStringLiteral("util.timer.debug=true"));
    {
        ScopedTimer timer(QStringLiteral("timedOperation"));
    }
    // Restores the program's own rules, as the call above replaced the rules for the whole
    // process.
    Logger::setupFilterRules();
    const QString all = readLines(path).join('\n');
    QVERIFY(!all.contains(QStringLiteral("quietOperation")));
    static const QRegularExpression timed(
        QStringLiteral(R"(\[debug\] <util\.timer> \[ScopedTimer\] "timedOperation" took \d+ us)"));
    QVERIFY(timed.match(all).hasMatch());
}

// Secrets of the settings (the uploader's key, the proxy's password and
// key), of the environment (the update secret) and of a signed URL, each
// logged as it is, quoted, encoded once and twice and JSON-escaped in texts
// no shape rule knows: none of it reaches the log file or a batch.
void tst_Logger::noSecretTheProgramHoldsReachesTheLogOrTheBatches()
{
    // The order is part of the contract with the probe, which gets these as arguments in this
    // sequence; index 3 is also handed over in the environment below.
    const QStringList planted { QStringLiteral("5ec7e7aa-2fa1-11d2-883f-0016d3cca427"),
        QStringLiteral("Pr0xy\"Pa55/w0rd"), QStringLiteral("Acc0untK3y+ZZ=="),
        QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
        QStringLiteral("s1gn1ngP4thSegment"), QStringLiteral("GOOG4sig9988aa") };
    QTemporaryDir home;
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("TALVIXLINK_UPDATE_SECRET"), planted.value(3));
    // Debug lines are switched on so that they are searched for secrets too.
    env.insert(QStringLiteral("TALVIXLINK_LOG_RULES"), QStringLiteral("*.debug=true"));
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(LOGGER_PROBE_PATH), QStringList { QStringLiteral("secrets") } + planted);
    QVERIFY(probe.waitForFinished(30000));
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
        probe.readAllStandardError().right(2000).constData());

    const QString folder = appDataFolder(home.filePath(QStringLiteral("data")));
    QStringList texts { readLines(folder + "/talvix_link.log").join('\n') };
    // Shows that the lines were really written and had something replaced. Without this, an empty
    // log would pass the search below.
    QVERIFY(texts.first().contains(QStringLiteral("reply said <redacted> then")));
    const QDir batches(folder + QStringLiteral("/log_batches"));
    const QStringList batchFiles = batches.entryList({ QStringLiteral("*.json") }, QDir::Files);
    // Without a batch the upload side would go unchecked and the test would still pass.
    QVERIFY(!batchFiles.isEmpty());
    for (const QString& name : batchFiles) {
        QFile file(batches.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        texts << QString::fromUtf8(file.readAll());
    }
    for (const QString& secret : planted) {
        // A value with a quote and a slash gives distinct forms: the quote turns into %22 and then
        // %2522, the slash into %2F and then %252F. For values of plain letters and digits all
        // forms are the same.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        const QString twice = QString::fromLatin1(QUrl::toPercentEncoding(encoded));
        QString escaped = secret;
        escaped.replace(QLatin1String("\""), QLatin1String("\\\""));
        for (const QString& text : texts) {
            for (const QString& form : { secret, encoded, twice, escaped }) {
                // Letter case is ignored because percent codes may be written with small or
                // capital hex digits, such as %2f and %2F.
                QVERIFY2(!text.contains(form, Qt::CaseInsensitive),
                    qPrintable(QStringLiteral("%1 in:\n%2").arg(form, text.right(2000))));
            }
        }
    }
}

// Needs no display, since it sets up a QCoreApplication only. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_Logger)
#include "tst_Logger.moc"
