/*
 * Keeps a window with its frame within the free area of its screen. attach() creates a child
 * object that watches the window's events, its change of screen and that screen's free area. Each
 * trigger leads to fit(), which publishes the client room through the window's properties and
 * then, for a visible window in its normal state, applies the rectangle that fitted() computes.
 */
#include "app/ui/WindowScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWindow>

#include <algorithm>

namespace {
const char kRoomWidth[] = "screenRoomWidth";
const char kRoomHeight[] = "screenRoomHeight";

// The start of a span of `length` moved the least distance into [low, low + room).
int inside(int start, int length, int low, int room)
{
    // The outer max wins when the span is longer than the room, so the start stays at `low` and
    // the excess falls at the far end. Start 1800, length 400, low 0 and room 1920 give min(1800,
    // 1520) = 1520.
    return std::max(low, std::min(start, low + room - length));
}
} // namespace

WindowScreenFit* WindowScreenFit::attach(QWindow* window)
{
    return window ? new WindowScreenFit(window) : nullptr;
}

QSize WindowScreenFit::clientRoom(const QRect& available, const QMargins& frame)
{
    // At least one pixel each way, so a frame larger than the free area cannot give a zero or
    // negative size.
    return QSize(std::max(1, available.width() - frame.left() - frame.right()),
        std::max(1, available.height() - frame.top() - frame.bottom()));
}

QRect WindowScreenFit::fitted(const QRect& client, const QMargins& frame, const QRect& available)
{
    // Without this an empty area would shrink the window to one pixel.
    if (available.isEmpty())
        return client;
    const QSize room = clientRoom(available, frame);
    const int width = std::min(client.width(), room.width());
    const int height = std::min(client.height(), room.height());
    const int outerWidth = width + frame.left() + frame.right();
    const int outerHeight = height + frame.top() + frame.bottom();
    // The outer rectangle is moved, then the frame is added back for client coordinates. With the
    // free area starting at y 40, a top frame of 30 and client y 50, outer top 20 moves to 40 and
    // the client ends at y 70.
    const int left = inside(client.x() - frame.left(), outerWidth, available.x(), available.width());
    const int top = inside(client.y() - frame.top(), outerHeight, available.y(), available.height());
    return QRect(left + frame.left(), top + frame.top(), width, height);
}

WindowScreenFit::WindowScreenFit(QWindow* window)
    : QObject(window)
    , m_window(window)
{
    window->installEventFilter(this);
    connect(window, &QWindow::screenChanged, this, &WindowScreenFit::followScreen);
    followScreen(window->screen());
    // A window already visible may send no further Show event, so its fit is queued here.
    if (window->isVisible())
        QTimer::singleShot(0, this, &WindowScreenFit::fit);
}

void WindowScreenFit::followScreen(QScreen* screen)
{
    // Drops the old screen's link first; otherwise changes there would go on triggering fits.
    disconnect(m_availableConnection);
    m_screen = screen;
    if (screen)
        m_availableConnection = connect(screen, &QScreen::availableGeometryChanged, this, &WindowScreenFit::fit);
    fit();
}

// Observes without consuming. A filter runs before the window handles the event itself, so the fit
// is put off to the next turn of the event loop.
bool WindowScreenFit::eventFilter(QObject* watched, QEvent* event)
{
    // The frame is known only once the window is shown; a window shown again
    // (from the tray) may come back to a screen that has changed meanwhile.
    if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::Expose))
        QTimer::singleShot(0, this, &WindowScreenFit::fit);
    return QObject::eventFilter(watched, event);
}

void WindowScreenFit::fit()
{
    // Null when the window has no screen, or when the screen object has been deleted, as the
    // QPointer then clears itself.
    if (!m_screen)
        return;
    const QRect available = m_screen->availableGeometry();
    const QMargins frame = m_window->isVisible() ? m_window->frameMargins() : QMargins();
    const QSize room = clientRoom(available, frame);
    // Tested first because setProperty() with an undeclared name would add a dynamic property to
    // the window.
    if (m_window->property(kRoomWidth).isValid())
        m_window->setProperty(kRoomWidth, room.width());
    if (m_window->property(kRoomHeight).isValid())
        m_window->setProperty(kRoomHeight, room.height());
    // The system decides the size of a maximised or full-screen window, so its geometry is left
    // alone; the room properties above are updated even then.
    if (!m_window->isVisible() || (m_window->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QRect client = m_window->geometry();
    const QRect target = fitted(client, frame, available);
    if (target != client)
        m_window->setGeometry(target);
}
