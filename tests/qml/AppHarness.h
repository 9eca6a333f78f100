#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include <memory>

class QQmlEngine;
class QTemporaryDir;

// Loads App.qml the way the application does, in an engine of its own, so that
// the window's Qt.quit() is counted here instead of ending the Quick Test.
class AppHarness : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int quitCount READ quitCount NOTIFY quitCountChanged)
    Q_PROPERTY(QStringList warnings READ warnings NOTIFY warningsChanged)

public:
    explicit AppHarness(QObject* parent = nullptr);
    ~AppHarness() override;

    int quitCount() const { return m_quitCount; }
    QStringList warnings() const { return m_warnings; }

    // A new window with fresh stand-in services; the previous one is destroyed.
    Q_INVOKABLE QObject* createApp();
    Q_INVOKABLE void destroyApp();
    // A stand-in service of the window's engine, by its singleton name.
    Q_INVOKABLE QObject* service(const QString& name) const;
    Q_INVOKABLE QObject* systemTray() const;
    // A folder below a scratch folder that lives as long as the harness; its
    // absolute path. Pages that check chosen folders get real ones.
    Q_INVOKABLE QString makeFolder(const QString& relative);
    Q_INVOKABLE QString scratchPath(const QString& relative);
    // A folder of this run for files a test writes, and whether a file is there.
    Q_INVOKABLE QString scratchDir();
    Q_INVOKABLE bool fileExists(const QString& path) const;

signals:
    void quitCountChanged();
    void warningsChanged();

private:
    QPointer<QQmlEngine> m_engine;
    QPointer<QObject> m_window;
    int m_quitCount = 0;
    QStringList m_warnings;
    std::unique_ptr<QTemporaryDir> m_scratch;
};
