#pragma once

#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QString>

// The result of one script check inside a DAW bundle.
struct DAWScriptStatus
{
    QString name;
    bool isInstalled = false;
    QString version;

    bool operator==(const DAWScriptStatus&) const = default;
};

// One installed DAW application, as the installation scan found it.
struct DAWInstallation
{
    QString dawType;
    QString dawDisplayName;
    QString appPath;
    QString dawVersion;
    QList<DAWScriptStatus> scripts;

    bool operator==(const DAWInstallation&) const = default;
};

Q_DECLARE_METATYPE(DAWInstallation)
Q_DECLARE_METATYPE(QList<DAWInstallation>)
