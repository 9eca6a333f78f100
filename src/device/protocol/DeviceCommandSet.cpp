/*
 * Finds commands by id, or by name through the id it maps to; a miss on either path gives null.
 */
#include "device/protocol/DeviceCommandSet.h"

const CommandDefinition* DeviceCommandSet::getCommand(quint8 id) const
{
    const auto it = commands.constFind(id);
    // Points into the hash, so changing or destroying the set invalidates it.
    return it == commands.cend() ? nullptr : &it.value();
}

const CommandDefinition* DeviceCommandSet::getCommand(const QString& commandName) const
{
    const auto it = commandIds.constFind(commandName);
    return it == commandIds.cend() ? nullptr : getCommand(it.value());
}

QList<CommandDefinition> DeviceCommandSet::allCommands() const
{
    return commands.values();
}
