#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

// An OSC transport: started and stopped, sends one message at a time, reports
// every message it receives.
class IOscTransport : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~IOscTransport() override = default;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual void sendMessage(const QString& address, const QVariantList& args) = 0;

signals:
    void messageReceived(const QString& path, const QVariantList& args);
    void started();
    // Only after stop() stopped a running or connecting transport.
    void stopped();
    void error(const QString& message);
};
