#pragma once

#include <QString>

// The per-thread device tag that the message handler puts before every line
// logged on a unit's behalf. A unit's device thread sets it; other threads keep
// theirs empty.
class DeviceLogContext
{
public:
    static void set(const QString& tag);
    static void clear();
    static QString current();
};

// Sets a device tag for one scope and restores the previous tag at its end.
// Made and destroyed on the same thread; never copied or moved.
class DeviceLogScope
{
public:
    explicit DeviceLogScope(const QString& tag);
    ~DeviceLogScope();

    DeviceLogScope(const DeviceLogScope&) = delete;
    DeviceLogScope& operator=(const DeviceLogScope&) = delete;
    DeviceLogScope(DeviceLogScope&&) = delete;
    DeviceLogScope& operator=(DeviceLogScope&&) = delete;

private:
    QString m_previousTag;
};
