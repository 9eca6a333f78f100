/*
 * Keeps a tray icon in step with the bridge and routes closing, restoring and quitting the
 * application. Bridge and controller signals lead to recomputeState(), which reads both
 * connections afresh and passes the resulting state to setIconState() for icon and tooltip. Quit
 * requests go to the quit guard, which calls back into quitNow(); a window close goes through
 * handleCloseRequest(), which consults the same guard first. Where the system has no tray, the
 * icon and menu pointers stay null and the methods that use the icon check for that.
 */
#include "app/shell/SystemTrayManager.h"

#include "app/shell/ApplicationController.h"
#include "app/shell/BringAppToForeground.h"
#include "app/shell/QuitGuard.h"
#include "bridge/manager/BridgeModule.h"
#include "device/protocol/QtProtocolTimeSource.h"

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QWindow>

Q_LOGGING_CATEGORY(lcTray, "app.tray")

namespace {
// Indexed by TrayIconState, so the order must follow the enum values 0, 1, 2.
const QColor kStateColours[] = {
    QColor(255, 255, 255), // disconnected
    QColor(255, 165, 0), // partial
    QColor(0, 180, 0), // connected
};
// Indexed by TrayIconState like the colours. The leading newline puts the status on its own
// tooltip line, below the version.
const char* const kStatusLines[] = {
    "\nStatus: Disconnected",
    "\nStatus: Partially connected",
    "\nStatus: Connected",
};
// The circle is centred in the icon: 2 + 18 + 2 gives the 22 pixels of kIconSize.
constexpr int kFallbackInset = 2;
constexpr int kFallbackDiameter = 18;
} // namespace

SystemTrayManager::SystemTrayManager(ApplicationController* controller, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
{
    qCInfo(lcTray) << "Initializing SystemTrayManager";
    // Made before the tray icon, since the menu's Quit and the close handling use the guard
    // without a null check.
    m_quitGuard = new QuitGuard([this] { quitNow(); }, QtProtocolTimeSource::shared(), this);
    // A question nobody sees cannot be answered.
    connect(m_quitGuard, &QuitGuard::confirmationRequested, this, &SystemTrayManager::restoreWindow);
    // The icons must be loaded first: createTrayIcon() puts the disconnected one on the tray.
    loadIcons();
    createTrayIcon();

    BridgeModule* bridge = BridgeModule::instance();
    connect(bridge, &BridgeModule::connectionStatusChanged, this, &SystemTrayManager::recomputeState);
    connect(bridge, &BridgeModule::currentDAWChanged, this, &SystemTrayManager::recomputeState);
    // Picks up connections that were already there before the signals above were connected.
    recomputeState();
    if (m_controller)
        connect(m_controller, &ApplicationController::bridgeSelectedDeviceIdChanged, this,
            &SystemTrayManager::recomputeState);
    qCInfo(lcTray) << "SystemTrayManager initialized, tray available:" << (isAvailable() ? "true" : "false");
}

// The menu has no parent and the tray icon does not take ownership of it, so it is deleted here by
// hand. The icon goes first because it still refers to the menu.
SystemTrayManager::~SystemTrayManager()
{
    qCInfo(lcTray) << "SystemTrayManager shutting down";
    if (m_trayIcon) {
        m_trayIcon->hide();
        delete m_trayIcon;
        m_trayIcon = nullptr;
    }
    delete m_menu;
}

bool SystemTrayManager::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool SystemTrayManager::isVisible() const
{
    return m_trayIcon && m_trayIcon->isVisible();
}

// isVisible() tells only that our icon was switched on, which can stay true after the tray's host
// is gone; the second test covers that.
bool SystemTrayManager::iconShown() const
{
    return isVisible() && isAvailable();
}

// Does nothing, and sends no signal, without an icon or when the visibility is already as asked.
void SystemTrayManager::setVisible(bool visible)
{
    if (!m_trayIcon || m_trayIcon->isVisible() == visible)
        return;
    m_trayIcon->setVisible(visible);
    emit visibleChanged(visible);
}

// One of two connections is partial, whichever it is: (true, false) and (false, true) give the
// same state.
SystemTrayManager::TrayIconState SystemTrayManager::stateFor(bool kalderConnected, bool dawConnected)
{
    if (kalderConnected && dawConnected)
        return STATE_CONNECTED;
    if (kalderConnected || dawConnected)
        return STATE_PARTIAL;
    return STATE_DISCONNECTED;
}

QString SystemTrayManager::toolTipFor(TrayIconState state)
{
    return QStringLiteral("Talvix Link v%1").arg(QLatin1String(kVersion))
        + QLatin1String(kStatusLines[state]);
}

void SystemTrayManager::recomputeState()
{
    const BridgeModule* bridge = BridgeModule::instance();
    setIconState(stateFor(bridge->isKalderConnected(), bridge->isDAWConnected()));
}

void SystemTrayManager::onConnectionStatusChanged(int)
{
    recomputeState();
}

// An unchanged state returns early, also the first disconnected one, for which createTrayIcon()
// has already set icon and tooltip. The state is stored before the icon is checked, so it stays
// current without a tray. The tooltip is built from m_state and so comes after that assignment.
void SystemTrayManager::setIconState(TrayIconState state)
{
    if (state == m_state)
        return;
    m_state = state;
    if (!m_trayIcon)
        return;
    m_trayIcon->setIcon(m_icons[state]);
    switch (state) {
    case STATE_CONNECTED:
        qCDebug(lcTray) << "Tray icon: Connected";
        break;
    case STATE_PARTIAL:
        qCDebug(lcTray) << "Tray icon: Partial";
        break;
    case STATE_DISCONNECTED:
        qCDebug(lcTray) << "Tray icon: Disconnected";
        break;
    }
    updateToolTip();
}

void SystemTrayManager::updateToolTip()
{
    if (m_trayIcon)
        m_trayIcon->setToolTip(toolTipFor(m_state));
}

void SystemTrayManager::loadIcons()
{
    const TrayIconState order[] = { STATE_CONNECTED, STATE_PARTIAL, STATE_DISCONNECTED };
    for (TrayIconState state : order)
        m_icons[state] = colorizeSvg(QString::fromLatin1(kIconPath), kStateColours[state], kIconSize);
    // One icon stands for the three, as they come from the same file and differ only in colour; if
    // it could not be loaded, circles replace them all.
    if (m_icons[STATE_CONNECTED].isNull()) {
        qCInfo(lcTray) << "Creating fallback tray icons (colored circles)";
        for (TrayIconState state : order) {
            QImage image(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
            // A new QImage has undefined pixels, so the area around the circle must be cleared.
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(kStateColours[state]);
            painter.drawEllipse(QRect(kFallbackInset, kFallbackInset, kFallbackDiameter, kFallbackDiameter));
            painter.end();
            m_icons[state] = QIcon(QPixmap::fromImage(image));
        }
    }
    qCDebug(lcTray) << "Icons loaded";
}

// Uses the picture as a stencil: its opacity is kept and its own colours are replaced by the given
// one. A null icon means the picture could not be loaded, which makes loadIcons() draw circles.
QIcon SystemTrayManager::colorizeSvg(const QString& path, const QColor& color, int size)
{
    QImage source(path);
    // Second try without the first folder: ":/TalvixLink/TalvixLinkContent/..." becomes
    // ":/TalvixLinkContent/...".
    if (source.isNull())
        source = QImage(QString(path).replace(QStringLiteral(":/TalvixLink/"), QStringLiteral(":/")));
    if (source.isNull())
        return QIcon();
    const QImage scaled = source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Sized after the scaled picture, not a square: 100 by 50 scaled into 22 keeps its ratio and
    // gives 22 by 11.
    QImage tinted(scaled.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, scaled);
    // SourceIn paints the colour in proportion to the opacity already drawn, so transparent parts
    // stay clear and soft edges stay soft.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    painter.end();
    return QIcon(QPixmap::fromImage(tinted));
}

void SystemTrayManager::createTrayIcon()
{
    if (!isAvailable()) {
        qCWarning(lcTray) << "System tray not available on this system";
        return;
    }
    m_menu = new QMenu();
    m_menu->addAction(tr("Restore"), this, &SystemTrayManager::restoreWindow);
    m_menu->addSeparator();
    m_menu->addAction(tr("Quit"), this, &SystemTrayManager::quitFromTray);

    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setContextMenu(m_menu);
    m_trayIcon->setIcon(m_icons[STATE_DISCONNECTED]);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &SystemTrayManager::onTrayIconActivated);
    updateToolTip();
    m_trayIcon->show();
    qCInfo(lcTray) << "Tray icon created and visible";
}

void SystemTrayManager::restoreWindow()
{
    // Reached from the menu, a click on the icon and the guard's question. The signal is sent even
    // when no window is set.
    qCInfo(lcTray) << "Restore window requested";
    if (m_mainWindow)
        showInFront(m_mainWindow);
    emit restoreRequested();
}

void SystemTrayManager::bringForward()
{
    if (!m_mainWindow)
        return;
    // Hidden in the background, the window stays there while an icon can bring
    // it back; with none shown (no tray, or its host went away) a second start
    // is the only way back to it.
    if (!m_mainWindow->isVisible() && iconShown())
        return;
    qCInfo(lcTray) << "Bringing the window to the front for a second start";
    showInFront(m_mainWindow);
}

// The order matters: an unexposed window is hidden before it is shown again, and the minimized
// flag is dropped before that. A window both minimized and maximized comes back maximized; one
// only minimized comes back normal.
void SystemTrayManager::showInFront(QWindow* window)
{
    // Shown but out of sight (on another desktop, or minimized): mapped
    // afresh, it comes up where the user is; raised and activated alone, it
    // stays where it was.
    if (window->isVisible() && !window->isExposed())
        window->hide();
    // A minimized window leaves the dock; one maximized (or full screen)
    // before stays so, where show() would make it normal.
    window->setWindowStates(window->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    window->setVisible(true);
    window->raise();
    window->requestActivate();
    BringAppToForeground();
}

void SystemTrayManager::minimizeToTray()
{
    qCInfo(lcTray) << "Minimize to tray requested";
    if (m_mainWindow)
        m_mainWindow->hide();
    if (isVisible())
        m_trayIcon->showMessage(tr("Running in background"),
            tr("The app is still running. Click the tray icon to restore."), QSystemTrayIcon::NoIcon,
            kMessageMs);
}

void SystemTrayManager::showMessage(const QString& title, const QString& message, int msecs)
{
    emit messageHanded(title, message);
    if (isVisible())
        m_trayIcon->showMessage(title, message, QSystemTrayIcon::NoIcon, msecs);
}

void SystemTrayManager::quitFromTray()
{
    qCInfo(lcTray) << "Quit from tray requested";
    m_quitGuard->requestQuit();
}

void SystemTrayManager::quitFromSignal(int signalNumber)
{
    m_quitGuard->requestQuitFromSignal(signalNumber);
}

// The flag is set before the signal and the quit, so that a close request arriving from then on is
// let through by handleCloseRequest() without another question.
void SystemTrayManager::quitNow()
{
    m_quitting = true;
    emit quitRequested();
    QCoreApplication::quit();
}

bool SystemTrayManager::handleCloseRequest()
{
    if (m_quitting)
        return true;
    // During a flash or a Send, or with edits not sent, the window stays and
    // asks, whatever the tray offers.
    if (m_quitGuard->wouldAsk())
        return m_quitGuard->requestQuit();
    // With no icon to bring the window back, running on hidden is not offered and the close means
    // exit.
    if (!isAvailable() || !isVisible())
        return true;
    QMessageBox box;
    box.setWindowTitle(tr("Exit Application"));
    box.setText(tr("Do you want to exit the application or run it in the background?"));
    QPushButton* exitButton = box.addButton(tr("Exit"), QMessageBox::DestructiveRole);
    QPushButton* backgroundButton = box.addButton(tr("Run in Background"), QMessageBox::AcceptRole);
    box.setDefaultButton(backgroundButton);
    box.exec();
    if (box.clickedButton() == exitButton) {
        // Asked again because exec() runs an event loop: a flash, a Send or an edit may have begun
        // while the box was open.
        if (m_quitGuard->wouldAsk())
            return m_quitGuard->requestQuit();
        m_quitting = true;
        return true;
    }
    // Any outcome other than Exit keeps the application running.
    minimizeToTray();
    return false;
}

void SystemTrayManager::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    qCDebug(lcTray) << "Tray icon activated, reason:" << int(reason);
    emit activated(reason);
    // Other reasons, such as the context menu being opened, are passed on by the signal but do not
    // restore the window.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        restoreWindow();
}
