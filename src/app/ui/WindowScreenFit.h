#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QScreen;
class QWindow;

// Keeps a window, frame included, on the free area of its screen (the area
// less the menu bar, dock or panels): at its first showing, when it is shown
// again, and whenever that screen or its free area changes. A window that was
// laid out for a larger screen, or that a window manager put partly off it,
// is made smaller where it must be and moved back inside.
//
// It also tells the window how much room its client area has there, through
// the integer properties "screenRoomWidth" and "screenRoomHeight" when the
// window declares them, so the window's own sizes (the first one, the
// minimum) can stay within the screen.
class WindowScreenFit : public QObject
{
    Q_OBJECT

public:
    // Follows the window for its life; the object is the window's child.
    static WindowScreenFit* attach(QWindow* window);

    // The room of the client area on the free area once the frame is drawn.
    static QSize clientRoom(const QRect& available, const QMargins& frame);
    // The client geometry that puts `client` with its frame inside `available`:
    // no larger than the room, and moved the least distance needed.
    static QRect fitted(const QRect& client, const QMargins& frame, const QRect& available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowScreenFit(QWindow* window);
    void followScreen(QScreen* screen);
    void fit();

    QWindow* m_window;
    QPointer<QScreen> m_screen;
    QMetaObject::Connection m_availableConnection;
};
