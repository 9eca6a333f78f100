#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>

// The connections made to one unit's device object, kept together so a unit
// selected again is wired once and all of them go at once.
class UnitConnections
{
public:
    // One row of the table: a device signal and what handles it.
    UnitConnections& operator<<(const QMetaObject::Connection& connection)
    {
        m_connections.append(connection);
        return *this;
    }
    void disconnectAll()
    {
        for (const QMetaObject::Connection& connection : std::as_const(m_connections))
            QObject::disconnect(connection);
        m_connections.clear();
    }
    bool isEmpty() const { return m_connections.isEmpty(); }

private:
    QList<QMetaObject::Connection> m_connections;
};
