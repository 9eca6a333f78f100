/*
 * Owns the list of manual port pairs and is the place where they are changed. Readers get copies,
 * so a change goes through the methods here, which save it and then announce it.
 */
#pragma once

#include "device/service/ManualEndpointEntry.h"

#include <QList>
#include <QObject>

// The user's manual port pairs, each under a "manual:<uuid>" id, mirrored as one
// settings array named after the group. GUI thread only.
class ManualEndpointRegistry : public QObject
{
    Q_OBJECT

public:
    static inline const QString DEFAULT_GROUP = QStringLiteral("manualEndpoints");

    explicit ManualEndpointRegistry(const QString& group = DEFAULT_GROUP, QObject* parent = nullptr);

    void load();
    void save() const;

    QList<ManualEndpointEntry> entries() const { return m_entries; }
    ManualEndpointEntry entry(const QString& persistentId) const;
    ManualEndpointEntry entryBySerial(const QString& serial) const;

    // Returns the id of the new entry, which the other methods take to find it.
    QString addEntry(const QString& alias, const QString& inputPortName, const QString& outputPortName,
                     int32_t inputUniqueId, int32_t outputUniqueId, const QString& transportType);
    void removeEntry(const QString& persistentId);
    void renameEntry(const QString& persistentId, const QString& alias);
    void recordHandshake(const QString& persistentId, const QString& serial, const QString& model, uint8_t role);

signals:
    // Emitted after a change has been saved, but not by load() and not when an id was unknown.
    void entriesChanged();

private:
    int indexOfId(const QString& persistentId) const;

    QString m_group;
    // Kept in the order the entries were added, which is also their order in the settings.
    QList<ManualEndpointEntry> m_entries;
};
