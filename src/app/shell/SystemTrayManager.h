#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWindow>

class ApplicationController;
class QMenu;
class QuitGuard;

// The icon in the status area: coloured by how far the bridge is connected,
// with the version and that state as tooltip and a Restore/Quit menu. It also
// decides what closing the main window means: exit, or keep running hidden.
// Every quit it makes (Quit, Exit, a quit signal) passes its QuitGuard, which
// keeps a running firmware flash or Send from being cut short and asks about
// edits not sent.
class SystemTrayManager : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("app/shell/QuitGuard.h")
    Q_PROPERTY(bool available READ isAvailable CONSTANT)
    Q_PROPERTY(bool visible READ isVisible WRITE setVisible NOTIFY visibleChanged)
    Q_PROPERTY(QuitGuard* quitGuard READ quitGuard CONSTANT)

public:
    enum TrayIconState { STATE_DISCONNECTED = 0, STATE_PARTIAL = 1, STATE_CONNECTED = 2 };
    Q_ENUM(TrayIconState)

    static constexpr const char* kIconPath = ":/TalvixLink/TalvixLinkContent/assets/icons/link.svg";
    static constexpr int kIconSize = 22;
    static constexpr int kMessageMs = 3000;
    static constexpr const char* kVersion = "1.2.0";

    SystemTrayManager(ApplicationController* controller, QObject* parent = nullptr);
    ~SystemTrayManager() override;

    static bool isAvailable();
    bool isVisible() const;
    void setVisible(bool visible);

    void setMainWindow(QWindow* window) { m_mainWindow = window; }
    QWindow* mainWindow() const { return m_mainWindow; }

    void setIconState(TrayIconState state);
    QIcon icon(TrayIconState state) const { return m_icons[state]; }
    // The tray's menu; null when the system has no tray.
    QMenu* menu() const { return m_menu; }
    bool isQuitting() const { return m_quitting; }
    QuitGuard* quitGuard() const { return m_quitGuard; }

    static QString toolTipFor(TrayIconState state);
    // The state the bridge's two connections give.
    static TrayIconState stateFor(bool kalderConnected, bool dawConnected);

public slots:
    void restoreWindow();
    // A second start asks for the window: shown normal when minimized (or on
    // another desktop), raised and activated; left hidden when hidden to the tray.
    void bringForward();
    void minimizeToTray();
    void quitFromTray();
    // SIGTERM, SIGINT, SIGHUP: the same quit as Quit, after a running flash or Send.
    void quitFromSignal(int signalNumber);
    void showMessage(const QString& title, const QString& message, int msecs = kMessageMs);
    // True: the application is to quit; false: it stays running, the close is refused.
    bool handleCloseRequest();

signals:
    void visibleChanged(bool visible);
    // Every message handed to the tray, shown or not (a session may have no tray).
    void messageHanded(const QString& title, const QString& message);
    void restoreRequested();
    void quitRequested();
    void activated(QSystemTrayIcon::ActivationReason reason);

private slots:
    void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void onConnectionStatusChanged(int status);
    QIcon colorizeSvg(const QString& path, const QColor& color, int size);

private:
    // An icon the user can click: ours is shown and a tray hosts it.
    bool iconShown() const;
    void loadIcons();
    void createTrayIcon();
    void recomputeState();
    void updateToolTip();
    // The orderly quit itself, once the guard lets it through.
    void quitNow();
    static void showInFront(QWindow* window);

    ApplicationController* m_controller;
    QPointer<QWindow> m_mainWindow;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QMenu* m_menu = nullptr;
    QIcon m_icons[3];
    TrayIconState m_state = STATE_DISCONNECTED;
    bool m_quitting = false;
    QuitGuard* m_quitGuard = nullptr;
};
