/*
 * Bridges POSIX signals to the Qt event loop through a socket pair in file-level state, since a
 * handler gets no object pointer and may call only async-signal-safe functions such as write. The
 * constructor opens the pair and its notifier before it installs the handler; the destructor goes
 * the other way round, so the handler is not installed while the descriptors are closed. An
 * instance that could not set up the pair has no notifier and leaves the shared state alone when
 * destroyed.
 */
#include "app/shell/QuitSignals.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcQuitSignals, "app.signals")

namespace {
constexpr int kQuitSignals[] = { SIGTERM, SIGINT, SIGHUP };
// [0] is written by the handler, [1] read by the event loop.
int s_pipe[2] = { -1, -1 };

void onQuitSignal(int signalNumber)
{
    // write may change errno, and the handler can interrupt code that is just about to read it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Non-blocking: a full pipe already holds a request to quit.
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[0], &byte, 1);
    errno = savedErrno;
}
} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    // The pair belongs to the whole process, so a valid descriptor means another instance owns it.
    // m_notifier stays null here, which keeps this destructor from closing the other's pair.
    if (s_pipe[0] >= 0) {
        qCWarning(lcQuitSignals) << "Quit signals are already handled by another instance";
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_pipe) != 0) {
        qCWarning(lcQuitSignals) << "Cannot handle quit signals: socketpair failed:" << strerror(errno);
        s_pipe[0] = s_pipe[1] = -1;
        return;
    }
    ::fcntl(s_pipe[0], F_SETFL, ::fcntl(s_pipe[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(s_pipe[1], F_SETFL, ::fcntl(s_pipe[1], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(s_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::onReadable);

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kQuitSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    // The default actions come back first: with the pair closed and the handler still in place, a
    // late signal would write to a dead or reused descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kQuitSignals)
        ::sigaction(signalNumber, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}

QString QuitSignals::signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString::number(signalNumber);
    }
}

void QuitSignals::onReadable()
{
    unsigned char bytes[16];
    ssize_t count = 0;
    // Drains the non-blocking socket until read finds nothing more. Each byte is one signal: the
    // bytes 2 and 15 give quitRequested(2), then quitRequested(15).
    while ((count = ::read(s_pipe[1], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            qCInfo(lcQuitSignals).noquote() << "Received" << signalName(bytes[i]) << "- quitting in order";
            emit quitRequested(bytes[i]);
        }
    }
}
