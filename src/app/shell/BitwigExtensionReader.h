#pragma once

#include "device/protocol/IProtocolTimeSource.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

class QProcess;
namespace ChildProcess {
class CappedOutput;
}

// Reads the version of the Bitwig extension archive from its manifest with the
// unzip program, without ever waiting for it: a read runs as a child process
// whose end is signalled, is killed past kUnzipTimeoutMs, and its result is
// cached by the archive's path, size and modification time. Until the first
// read of an archive ends there is no row for it.
class BitwigExtensionReader : public QObject
{
    Q_OBJECT

public:
    static constexpr int kUnzipTimeoutMs = 3000;

    explicit BitwigExtensionReader(QObject* parent = nullptr);
    ~BitwigExtensionReader() override;

    void setUnzipProgram(const QString& program) { m_unzipProgram = program; }
    // Tests run the kill time-out on a virtual clock.
    void setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource);

    // At most one row {"Kalder", version} for the archive in the folder, from
    // the cache; starts a read when the archive is new or has changed.
    QVariantList rows(const QString& folderPath);
    bool isReading() const { return m_process != nullptr; }

signals:
    // A read ended with a result other than the one cached before for that archive.
    void extensionChanged();
    // Every end of a read: finished, failed or killed.
    void readEnded();

private:
    struct Stamp
    {
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const Stamp& other) const { return size == other.size && modified == other.modified; }
    };
    struct Entry
    {
        Stamp stamp;
        QString version;
    };

    void startRead(const QString& path, const Stamp& stamp);
    void onReadFinished(bool killed);

    QString m_unzipProgram;
    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    QHash<QString, Entry> m_cache;
    QProcess* m_process = nullptr;
    ChildProcess::CappedOutput* m_manifest = nullptr; // a child of m_process
    QString m_readingPath;
    Stamp m_readingStamp;
    bool m_killed = false;
    std::unique_ptr<IProtocolTimer> m_killTimer;
};
