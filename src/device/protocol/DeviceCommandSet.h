#pragma once

#include "device/protocol/CommandDefinition.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

// The commands of one device type, copied whole by every engine that uses it.
struct DeviceCommandSet
{
    QString deviceType;
    quint8 deviceId = 0;
    QString name;
    QString version;
    QJsonObject features;
    QHash<quint8, CommandDefinition> commands;
    QHash<QString, quint8> commandIds; // every loaded or merged name

    const CommandDefinition* getCommand(quint8 id) const;
    const CommandDefinition* getCommand(const QString& commandName) const;
    QList<CommandDefinition> allCommands() const;
};
