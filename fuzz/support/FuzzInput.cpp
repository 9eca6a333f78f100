#include "FuzzInput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<qint64> g_lines { 0 };
std::atomic<bool> g_quiet { false };

void countLine(QtMsgType, const QMessageLogContext&, const QString&)
{
    if (!g_quiet.load(std::memory_order_relaxed))
        g_lines.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

void FuzzInput::ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "talvix-fuzz";
    static char* argv[] = { name, nullptr };
    // Settings and data in a home of this process alone: two fuzzers at once
    // (two targets, or a target and its reproduction) never read each other's
    // settings file, so what a target reads is always its own input.
    // In memory where the system has it: a target that writes its settings
    // file commits (and syncs) it once an input or more, and a sync to a busy
    // disk costs more than the whole input.
    static const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                                 : QDir::tempPath();
    static QTemporaryDir home(base + QStringLiteral("/talvix-fuzz-home-XXXXXX"));
    if (!home.isValid())
        fail("cannot make a home folder of its own");
    qputenv("HOME", QFile::encodeName(home.path()));
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
    qInstallMessageHandler(countLine);
    // Debug lines off, as in the program; everything else is formatted and counted.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    static QCoreApplication app(argc, argv);
}

FuzzInput::FuzzInput(const uint8_t* data, size_t size)
    : m_bytes(reinterpret_cast<const char*>(data), qsizetype(size))
{
    ensureApplication();
    m_linesBefore = g_lines.load(std::memory_order_relaxed);
}

FuzzInput::~FuzzInput()
{
    const qint64 lines = g_lines.load(std::memory_order_relaxed) - m_linesBefore;
    if (lines > kBaseLines + m_bytes.size() / kBytesPerLine) {
        std::fprintf(stderr, "fuzz: %lld log lines for %lld bytes\n", static_cast<long long>(lines),
            static_cast<long long>(m_bytes.size()));
        fail("log lines grow with the input");
    }
}

quint8 FuzzInput::selector() const
{
    return m_bytes.isEmpty() ? 0 : quint8(m_bytes.front());
}

QByteArray FuzzInput::rest() const
{
    return m_bytes.mid(1);
}

FuzzInput::QuietScope::QuietScope()
{
    g_quiet.store(true, std::memory_order_relaxed);
}

FuzzInput::QuietScope::~QuietScope()
{
    g_quiet.store(false, std::memory_order_relaxed);
}

void FuzzInput::fail(const char* what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}
