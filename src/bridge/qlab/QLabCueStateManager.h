#pragma once

#include "bridge/qlab/QLabCueList.h"
#include "device/protocol/IProtocolTimeSource.h"
#include "logging/LogBurstLimiter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVarLengthArray>
#include <QVariantList>

#include <map>
#include <memory>
#include <vector>

class QlabInterface;

Q_DECLARE_LOGGING_CATEGORY(catCueStateMgr)

// The picture of one QLab workspace: the cue tree, one timing record per cue,
// the cues QLab reports as running, the playhead, the cue fired last, and the
// running cue that keeps running longest (by its outermost group below the
// cue list). Fed only by the QLab client's signals; measures running cues
// itself with one 500 ms timer per cue. A cue's token is the CRC-32 of its id.
//
// GUI thread only. The timers and the clock run on the time source (Qt's
// timers and the steady clock unless a test brings a virtual one); start times
// are on that clock, never the wall clock.
class QLabCueStateManager : public QObject
{
    Q_OBJECT
public:
    enum PlaybackState { STOPPED = 0, PLAYING = 1 };
    Q_ENUM(PlaybackState)

    struct CueState
    {
        double duration = 0;
        double preWait = 0;
        double postWait = 0;
        double elapsed = 0;
        bool isRunning = false;
        bool infoReceived = false;
        qint64 startTimeMs = 0; // on the manager's steady clock
    };

    static constexpr int kProgressIntervalMs = 500;
    static constexpr qint64 kStartGraceMs = 499; // a cue started this recently survives a list without it
    static constexpr double kSwitchMarginSeconds = 1.0;
    // QLab tells of a cue edited mid-show (renamed, recoloured) by an update
    // notice: those of this window are asked for together, each cue once.
    static constexpr int kUpdateWindowMs = 250;
    // More cues changed at once than this: the whole tree is asked for instead.
    static constexpr int kMaxUpdatedCues = 64;
    static inline const QString kCueListType = QStringLiteral("Cue List");

    static const QStringList kDetailKeys;
    static const QStringList kNameInfoKeys;
    static const QStringList kFullInfoKeys;
    static const QStringList kDurationKeys;

    QLabCueStateManager(QlabInterface* qlabInterface, QObject* parent = nullptr,
        std::shared_ptr<IProtocolTimeSource> timeSource = nullptr);
    ~QLabCueStateManager() override;

    CueState cueState(const QString& cueId) const { return cueStates.value(cueId); }
    bool isCueRunning(const QString& cueId) const { return runningCueIds.contains(cueId); }
    double cueDuration(const QString& cueId) const { return cueStates.value(cueId).duration; }
    double cueElapsed(const QString& cueId) const { return cueStates.value(cueId).elapsed; }
    double cueRemaining(const QString& cueId) const;
    const QLabCue* findCueById(const QString& cueId) const;
    const QLabCue* findCueByNumber(const QString& number) const { return cueList.findCueByNumber(number); }
    const QLabCue* getHighestHierarchyParent(const QString& cueId) const;
    const QLabCue* getParentCueList(const QString& cueId) const;
    const QLabCue* getAdjacentCueList(const QString& cueId, bool next) const;
    QString getLongestRunningCueId() const { return longestRunningCueId; }
    CueState getLongestRunningCue() const { return cueStates.value(longestRunningCueId); }
    QString getLastFiredTrackId() const { return lastFiredTrackId; }
    CueState getLastFiredTrack() const { return cueStates.value(lastFiredTrackId); }
    bool getLongestRunningCueDuration(double& elapsed, double& remaining, double& total) const;
    bool getPlayheadCueDuration(double& elapsed, double& remaining, double& total) const;
    QString findCueIdByCrc32(quint32 crc) const;
    static quint32 calculateCRC32(const QByteArray& data);
    void printCueList() const;
    PlaybackState getPlaybackState() const { return playbackState; }
    int activeTimerCount() const { return int(cueTimers.size()); }

    QString getPlayheadCueId() const { return playheadCueId; }
    void setPlayheadCueId(const QString& cueId)
    {
        if (cueId == playheadCueId)
            return;
        playheadCueId = cueId;
        emit playheadChanged(cueId);
    }
    const QLabCueList& getCueList() const { return cueList; }

signals:
    void cueListLoaded(int cueCount);
    void cueListCleared();
    void playbackStateChanged(QLabCueStateManager::PlaybackState state);
    void runningCuesUpdated(const QSet<QString>& runningIds);
    void longestRunningCueChanged(const QString& cueId);
    void lastFiredTrackChanged(const QString& cueId);
    void cueStarted(const QString& cueId);
    void cueStopped(const QString& cueId);
    void playheadChanged(const QString& cueId);
    void cueDurationUpdated(const QString& cueId, double duration);
    void durationInfoComplete();
    void cueProgressUpdated(const QString& cueId, double elapsed, double remaining);
    // What the displays show of a known cue changed (its name, number or colour).
    void cueChanged(const QString& cueId);
    void connected();
    void disconnected();
    void qlabStatusChanged(bool status);
    void versionReceived(const QString& version);
    void workspaceReceived(const QString& workspaceId);

private slots:
    void onCueListStructureReceived(const QLabCueList& cueList);
    void onRunningCuesReceived(const QJsonArray& runningCues);
    void onStartReceived(const QString& followUp, const QVariantList& args);
    void onStopReceived(const QString& followUp, const QVariantList& args);
    void onPlayheadReceived(const QString& followUp, const QVariantList& args);
    void onSelectedCueReceived(const QJsonObject& cueObj);
    void onValuesForKeysReceived(const QString& cueId, const QJsonObject& values);
    void onDisconnected();
    void onConnected();
    void onQlabStatusChanged(bool status);
    void onVersionReceived(const QString& version);
    void onWorkspaceReceived(const QString& workspaceId);
    void onCueUpdateDetected(const QString& cueId);
    // QLab no longer holds the cue: the cue lists are asked for again, once for it.
    void onCueNotInWorkspace(const QString& cueId);
    void updateCueProgress(const QString& cueId);

private:
    // What the unit is shown of a cue: a change of any of these is told.
    static QStringList shownTexts(const QLabCue& cue);
    // One of a load's value requests was answered (or refused); the last ends the load.
    void countCueRequestAnswered();
    void collectCueIds(const QLabCue& cue, QStringList& ids) const;
    static QString calculateRunningCuesHash(const QJsonArray& runningCues);
    void startCueTimer(const QString& cueId);
    void stopCueTimer(const QString& cueId);
    void stopAllTimers();
    void requestDurationForRunningCues();
    void updatePlaybackState();
    void updateLongestRunningCue();
    void clearRunningStates();
    void initializeCueStates();
    void addCueToStateMap(const QLabCue& cue);
    const QLabCue* findParentCue(const QString& cueId, const QLabCue& node) const;
    const QLabCue* findHighestNonCueListParent(const QString& cueId, const QLabCue& node) const;
    void printCueHierarchy(const QLabCue& cue, int depth) const;
    double parentRemainingTime(const QString& cueId) const;
    void movePlayhead(const QString& cueId, const char* logText);
    // The id in an event's first argument; empty with a warning otherwise.
    QString eventCueId(const QVariantList& args, const char* noArgs, const char* emptyId) const;
    qint64 nowMs() const;
    void requestUpdatedCues();
    // Timers are retired, not destroyed, while their own callback may be running.
    void retireTimer(std::unique_ptr<IProtocolTimer> timer);
    CueState& insertRecord(const QString& cueId);
    void clearRecords();
    // Child indexes from the tree's top down to a cue.
    using CuePath = QVarLengthArray<int, 4>;
    void indexCues();
    void indexCue(const QLabCue& cue, CuePath& path);
    QLabCue* mutableCue(const QString& cueId);

    QlabInterface* qlabInterface = nullptr;
    QLabCueList cueList;
    QMap<QString, CueState> cueStates;
    PlaybackState playbackState = STOPPED;
    QSet<QString> runningCueIds;
    QString lastRunningCuesHash;
    QString playheadCueId;
    std::map<QString, std::unique_ptr<IProtocolTimer>> cueTimers;
    std::vector<std::unique_ptr<IProtocolTimer>> retiredTimers;
    int pendingDurationRequests = 0;
    int pendingCueRequests = 0;
    QString longestRunningCueId;
    QString lastFiredTrackId;
    // Token -> the smallest id with that token, kept with the records so a lookup
    // costs no CRC over every id.
    QHash<quint32, QString> tokenIndex;
    // Where each id first sits in cueList, depth first as the tree search finds
    // it: a values reply of a large workspace costs no walk over the tree.
    QHash<QString, CuePath> cuePaths;
    bool cuePathsStale = false; // a reply renamed a cue: built again when next used
    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    LogBurst m_elapsedRefusals;
    QStringList m_updatedCues; // told changed by QLab, not yet asked for
    bool m_treeOutdated = false; // an update named a cue the tree lacks
    // Cues QLab refused that a reload for them still held: not reloaded for again.
    QSet<QString> m_reloadedFor;
    // What each cue showed before the tree was loaded again: a cue that shows
    // otherwise once its values are in is told changed.
    QHash<QString, QStringList> m_shownBeforeReload;
    std::unique_ptr<IProtocolTimer> m_updateTimer;
};

Q_DECLARE_METATYPE(QLabCueStateManager::CueState)
