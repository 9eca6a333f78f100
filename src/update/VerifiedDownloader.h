#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include "update/UpdateNetwork.h"

#include <memory>

class IProtocolTimeSource;
class IProtocolTimer;
class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryDir;

// Fetches one file over HTTPS, refuses it unless its SHA-256 equals the
// expected digest, then places it in a folder: a ZIP archive is checked,
// unpacked with unzip into a fresh folder and, only when all went well, moved
// into the folder entry by entry; any other file is written under its URL's name.
// One download at a time; reused for the next.
class VerifiedDownloader : public QObject
{
    Q_OBJECT

public:
    enum State {
        Idle = 0,
        Downloading = 1,
        Verifying = 2,
        Extracting = 3,
        Completed = 4,
        Error = 5,
    };
    Q_ENUM(State)

    static constexpr const char* kTempArchiveName = "download_tmp.zip";
    static constexpr const char* kFallbackFileName = "firmware.kfw";
    static constexpr const char* kExtractor = "unzip";
    // Fresh folders inside the destination: one unzip unpacks into, one that holds
    // what the unpacked entries replace until they are all in place.
    static constexpr const char* kUnpackFolderTemplate = ".unpack-XXXXXX";
    static constexpr const char* kReplacedFolderTemplate = ".replaced-XXXXXX";
    static constexpr int kExtractorStartTimeoutMs = 5000;
    static constexpr int kExtractorKillWaitMs = 3000;
    // unzip is stopped when it runs longer than this: unpacking the largest
    // archive allowed takes seconds.
    static constexpr int kExtractionTimeoutMs = 120000;
    // How often the unpack folder's size is checked while unzip writes it; it is
    // checked once more when unzip ends.
    static constexpr int kUnpackCheckIntervalMs = 250;
    // unzip's exit code for a disk that filled up while it wrote.
    static constexpr int kExtractorDiskFullExit = 50;
    // What is kept of unzip's output for the failure text; with -q it says
    // little, but an archive of many entries can make it say much.
    static constexpr qsizetype kMaxExtractorOutputBytes = 16 * 1024;

    explicit VerifiedDownloader(QObject* parent = nullptr);
    ~VerifiedDownloader() override;

    // Whether a transfer was started. expectedSha256: 64 hexadecimal digits
    // without the "sha256:" prefix.
    bool start(const QUrl& url, const QString& expectedSha256, const QString& destinationDir);
    void cancel();

    State state() const { return m_state; }
    double progress() const { return m_progress; }
    QString resultPath() const { return m_resultPath; }
    QString errorMessage() const { return m_errorMessage; }

    // Removes what downloads killed while unpacking left in the folders below
    // root (their unpack and replaced-entry folders, the archive written for
    // unzip); called at start, before any download runs. Returns how many went.
    static int sweepLeftovers(const QString& root);

    // A URL's decoded last path segment usable as a file name in the folder:
    // not ".", "..", and holding no "/", "\" or NUL.
    static bool isSafeFileName(const QString& name);

    void setNoDataTimeoutMs(int ms) { m_limits.noDataTimeoutMs = ms; }
    // The largest body taken into memory; tests lower it.
    void setMaxBodyBytes(qint64 bytes) { m_limits.maxBodyBytes = bytes; }
    // The most an archive may unpack to; tests lower it.
    void setMaxUnpackedBytes(qint64 bytes) { m_maxUnpackedBytes = bytes; }
    // The clock of the transfer's deadline and of unzip's limits; tests drive a virtual one.
    void setTimeSource(std::shared_ptr<IProtocolTimeSource> clock);
    // Tests put a stand-in for unzip in its place.
    void setExtractorProgram(const QString& program) { m_extractorProgram = program; }

signals:
    void stateChanged();
    void progressChanged();
    void completed(const QString& resultPath);
    void failed(const QString& errorMessage);

private slots:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadFinished();
    void onExtractionFinished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    void fail(const QString& message);
    void complete(const QString& resultPath);
    void removeTempArchive();
    void removeUnpackFolder();
    bool placeUnpacked();
    void setState(State state);
    void verifyAndExtract();
    void extractArchive();
    void saveFile();
    bool isArchive() const;
    QString targetFileName() const;
    void releaseProcess();
    // Stops unzip; its end then fails with reason.
    void stopExtraction(const QString& reason);
    void checkUnpackedSize();
    QString unpackedTooLargeText() const;
    QString extractionFailureText(int exitCode) const;

    State m_state = Idle;
    double m_progress = 0.0;
    QString m_errorMessage;
    QString m_destinationDir;
    QString m_expectedSha256;
    QString m_resultPath;
    QString m_tempArchivePath;
    QByteArray m_downloadedData;
    QUrl m_url;
    QNetworkAccessManager* m_nam = nullptr;
    QNetworkReply* m_reply = nullptr;
    QProcess* m_process = nullptr;
    std::unique_ptr<QTemporaryDir> m_unpackDir;
    ReplyGuard::Limits m_limits { UpdateNetwork::kMaxPackageBytes };
    qint64 m_maxUnpackedBytes;
    std::shared_ptr<IProtocolTimeSource> m_clock;
    QString m_extractorProgram;
    std::unique_ptr<IProtocolTimer> m_extractionDeadline;
    std::unique_ptr<IProtocolTimer> m_unpackCheck;
    QString m_extractionStopReason; // why unzip was stopped, empty when it was not
    QByteArray m_extractorOutput; // the first kMaxExtractorOutputBytes of what unzip said
};
