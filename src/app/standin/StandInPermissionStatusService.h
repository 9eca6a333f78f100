/*
 * Offers two permission flags that QML can set and three requests that are only recorded and leave
 * the flags as they are.
 */
#pragma once

#include "app/standin/StandInObject.h"

// Both permissions granted by default: no platform here asks for them.
class StandInPermissionStatusService : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(bool appManagementGranted MEMBER m_appManagementGranted NOTIFY appManagementGrantedChanged)
    Q_PROPERTY(
        bool filesAndFoldersGranted MEMBER m_filesAndFoldersGranted NOTIFY filesAndFoldersGrantedChanged)

public:
    using StandInObject::StandInObject;

    Q_INVOKABLE void refresh() { record(QStringLiteral("refresh")); }
    Q_INVOKABLE void openAppManagementSettings() { record(QStringLiteral("openAppManagementSettings")); }
    Q_INVOKABLE void openFilesAndFoldersSettings() { record(QStringLiteral("openFilesAndFoldersSettings")); }

signals:
    void appManagementGrantedChanged();
    void filesAndFoldersGrantedChanged();

private:
    // A test shows the missing-permission state by writing false to the property, since refresh()
    // does not query anything; reset() then brings back the captured value.
    bool m_appManagementGranted = true;
    bool m_filesAndFoldersGranted = true;
};
