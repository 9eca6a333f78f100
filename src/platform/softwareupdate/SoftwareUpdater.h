#pragma once

#include "platform/softwareupdate/SoftwareUpdateTypes.h"

#include <QtCore/QObject>

class AppBundle;
class IUpdateUserDriver;
class IUpdaterDelegate;

// The framework's updater for one host bundle, talking to the application's
// user driver and delegate. This stand-in plays UpdateFrameworkScript: each
// step reaches the adapters from the event loop, as the real framework's
// callbacks arrive on the main thread. It downloads and installs nothing.
class SoftwareUpdater : public QObject
{
    Q_OBJECT

public:
    SoftwareUpdater(AppBundle& hostBundle, AppBundle& applicationBundle, IUpdateUserDriver* userDriver,
        IUpdaterDelegate* delegate, QObject* parent = nullptr);
    ~SoftwareUpdater() override;

    // False with the error when the updater cannot run.
    bool start(SoftwareUpdate::FrameworkError* error);
    void checkForUpdates();

private:
    void runCheck();
    void onUpdateFoundChoice(const SoftwareUpdate::AppcastItem& item, SoftwareUpdate::UpdateStage stage,
        SoftwareUpdate::UserChoice choice);
    void runDownload(const SoftwareUpdate::AppcastItem& item);
    void onReadyChoice(SoftwareUpdate::UserChoice choice);
    void abortCheck(const SoftwareUpdate::FrameworkError& error);
    void later(const std::function<void()>& step);
    bool isNewer(const QString& version) const;

    AppBundle& m_hostBundle;
    IUpdateUserDriver* m_driver;
    IUpdaterDelegate* m_delegate;
    bool m_started = false;
};
