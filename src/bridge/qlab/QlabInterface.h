#pragma once

#include "bridge/qlab/QLabCueList.h"
#include "device/protocol/IProtocolTimeSource.h"
#include "logging/LogBurstLimiter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <memory>

class OscServer;

Q_DECLARE_LOGGING_CATEGORY(catQlab)

// The client of QLab's OSC interface over one TCP session (SLIP-framed OSC).
// A heartbeat decides whether QLab responds: "/workspaces" until a workspace is
// open, then "/runningCues". Three heartbeat time-outs in a row drop the session
// and reconnect. Transport commands pass only while QLab responds and its last
// heartbeat reply is at most 1500 ms old; refused commands are dropped, never
// queued. Text that goes into an address is checked first.
//
// Every reply's "status" is read: one that is not "ok" is no heartbeat and its
// payload is not taken. A "denied" (the workspace has an OSC passcode) makes
// QLab not responding with that reason (`refusal`), which the dropped commands
// carry, until QLab answers a heartbeat with "ok" again.
//
// GUI thread only. The timers and the reply clock run on the time source (Qt's
// timers unless a test brings a virtual clock).
class QlabInterface : public QObject
{
    Q_OBJECT
public:
    enum PlaybackState { STOPPED = 0, PLAYING = 1, PAUSED = 2 };
    Q_ENUM(PlaybackState)

    static constexpr int kHeartbeatIntervalMs = 1000;
    static constexpr int kHeartbeatTimeoutMs = 3000;
    static constexpr int kMaxMissedHeartbeats = 2; // a reconnect once the count exceeds this
    static constexpr int kReconnectIntervalMs = 3000;
    static constexpr qint64 kStaleReplyMs = 1500;
    // How long a selection waits for QLab's reply before its GO is given up.
    static constexpr int kSelectReplyTimeoutMs = 1000;
    static constexpr const char* kCueNotInWorkspace = "the cue is not in the QLab workspace";
    static constexpr const char* kSelectNotAnswered = "QLab did not answer the cue's selection";
    static constexpr const char* kSelectStillWaiting = "a PLAY is still waiting for QLab's answer";
    static constexpr const char* kLinkClosed = "the link to QLab closed";
    static constexpr const char* kPasscodeRefusal
        = "QLab refuses TalvixLink: the workspace needs an OSC passcode";

    static const QString CMD_GO, CMD_STOP, CMD_PAUSE, CMD_RESUME, CMD_RESET, CMD_PANIC;
    static const QString CMD_PLAYHEAD_NEXT, CMD_PLAYHEAD_PREVIOUS, CMD_SELECTED_CUES, CMD_CUE_LISTS;
    static const QString CMD_VERSION, CMD_WORKSPACES, CMD_RUNNING_CUES, CMD_ALWAYS_REPLY;
    static const QString CMD_LISTEN_START_UNIQUEID, CMD_LISTEN_STOP_UNIQUEID, CMD_LISTEN_PLAYHEAD_UNIQUEID;
    static const QString CMD_FORGET_ME_NOT, CMD_UPDATES;
    static const QString REPLY_CUE_LISTS, REPLY_SELECTED_CUES, REPLY_VERSION, REPLY_WORKSPACES;
    static const QString REPLY_RUNNING_CUES, REPLY_UPDATES, REPLY_FORGET_ME_NOT;

    explicit QlabInterface(
        QObject* parent = nullptr, std::shared_ptr<IProtocolTimeSource> timeSource = nullptr);
    QlabInterface(
        OscServer* server, QObject* parent, std::shared_ptr<IProtocolTimeSource> timeSource = nullptr);
    ~QlabInterface() override;

    bool connectToQlab(const QString& host, quint16 port, quint16 replyPort);
    void disconnectFromQlab();
    bool isConnected() const;
    bool isQlabAvailable() const { return qlabAvailable; }
    bool isResponding() const { return responding; }
    // Why QLab refuses the program's requests, as the user is told; empty when it does not.
    QString refusal() const { return m_refusal; }
    void startStatusMonitoring(int intervalMs);
    void stopStatusMonitoring();
    bool isMonitoring() const;
    void forceReconnect();

    void sendGo();
    void sendStop();
    void sendPause();
    void sendResume();
    void sendReset();
    void sendPanic();
    void selectNext();
    void selectPrevious();
    void sendPlayheadNext() { selectNext(); }
    void sendPlayheadPrevious() { selectPrevious(); }
    void selectCue(const QString& cueId);
    void startCue(const QString& cueId);
    void selectCueByNumber(const QString& number);
    void startCueByNumber(const QString& number);
    // False when the gates refused it (logged there): nothing was sent.
    bool selectCueByCueID(const QString& cueId);
    // Selects the cue and sends GO only once QLab's reply says it selected it: a
    // GO on a selection QLab refused would fire whatever cue stands at its
    // playhead. Returns a token that `selectThenGoEnded` names, or 0 when nothing
    // was sent (the gates refused it and said why, or another is still waiting).
    quint64 selectThenGo(const QString& cueId);
    bool selectThenGoWaiting() const { return m_selectThenGo.token != 0; }
    // The waiting selection sends no GO, whatever QLab answers: ended with `reason`.
    void abandonSelectThenGo(const QString& reason) { endSelectThenGo(reason); }
    void startCueByID(const QString& cueId);
    void requestSelectedCue();
    void requestSelectedCues();
    void requestCueLists();
    void requestVersion();
    void requestWorkspaces();
    void requestRunningCues();
    void requestValuesForKeys(const QString& cueId, const QStringList& keys);
    void requestCueProperty(const QString& cueId, const QString& property);

    QString getWorkspaceId() const { return workspaceId; }
    PlaybackState getPlaybackState() const { return playbackState; }
    QString getVersion() const { return version; }
    int missedHeartbeatCount() const { return missedHeartbeats; }

signals:
    void connected();
    void disconnected();
    void selectedCueChanged(const QJsonObject& cueInfo);
    void cueListsReceived(const QJsonArray& cueLists);
    void cueListStructureReceived(const QLabCueList& cueListStructure);
    void playbackStateChanged(QlabInterface::PlaybackState state);
    void versionReceived(const QString& version);
    void workspaceReceived(const QString& workspaceId);
    void qlabStatusChanged(bool responding);
    void error(const QString& error);
    void commandDropped(const QString& commandName, const QString& reason);
    // QLab started refusing (`reason`) or, with an empty reason, answers again.
    void refusalChanged(const QString& reason);
    // QLab answered "error" to a request naming this cue (its values, its
    // selection): the workspace no longer holds it.
    void cueNotInWorkspace(const QString& cueId);
    // The end of a `selectThenGo`: GO went out (empty failure), or why it did not.
    void selectThenGoEnded(quint64 token, const QString& failure);
    void valuesForKeysReceived(const QString& cueId, const QJsonObject& values);
    void runningCuesReceived(const QJsonArray& runningCues);
    void cueUpdateDetected(const QString& cueId);
    void playbackPositionChanged(const QString& cueId);
    void cuePropertyReceived(const QString& cueId, const QString& property, const QJsonValue& value);
    void selectedCuesReceived(const QJsonArray& selectedCues);
    void qlabGoReceived(const QString& followUp, const QVariantList& args);
    void qlabPlayheadReceived(const QString& followUp, const QVariantList& args);
    void qlabStartReceived(const QString& followUp, const QVariantList& args);
    void qlabStopReceived(const QString& followUp, const QVariantList& args);
    void qlabEventReceived(const QString& eventPath, const QVariantList& args);

private slots:
    void handleOscMessage(const QString& path, const QVariantList& args);
    void handleUpdateMessage(const QString& path, const QVariantList& args);
    void handleReplyMessage(const QString& path, const QVariantList& args);
    void handleListenMessage(const QString& path, const QVariantList& args);
    void handleOscError(const QString& errorMsg);
    void sendHeartbeat();
    void onHeartbeatTimeout();
    void attemptTcpReconnect();
    void onOscServerStarted();

private:
    void init(std::shared_ptr<IProtocolTimeSource> timeSource);
    void connectOscServerSignals();
    void initializeQlabProtocol();
    bool canSendCommand(const QString& commandName) const;
    bool canSendTransportCommand(const QString& commandName);
    // The transport gate, then the identifiers' check; false when refused.
    bool canSendCueCommand(const QString& commandName, const QStringList& parts);
    void send(const QString& address, const QVariantList& args = {});
    void updatePlaybackStateFromPath(const QString& path);
    QJsonObject parseJsonResponse(const QString& jsonText) const;
    QJsonValue extractDataFromResponse(const QJsonObject& reply) const;
    void handleDisconnectMessage();
    void handleWorkspacesReply(const QJsonValue& data);
    void handleRunningCuesReply(const QJsonObject& reply, const QJsonValue& data);
    void handleCueIdReply(const QString& path, const QJsonValue& data);
    // The outstanding heartbeat is answered; only an "ok" restarts the reply clock.
    void acceptHeartbeatReply(bool ok = true);
    // A reply whose status is not "ok": no heartbeat, and a denial is remembered.
    void handleRefusedReply(const QString& path, const QString& status);
    void setRefusal(const QString& reason);
    // A reply to the selection waiting for its GO: true when it was that reply.
    bool takeSelectReply(const QString& path, const QString& status);
    void endSelectThenGo(const QString& failure);
    void setResponding(bool value);
    qint64 msSinceLastReply() const;

    OscServer* oscServer = nullptr;
    bool ownsOscServer = true;
    bool qlabAvailable = true;
    QJsonObject selectedCue;
    QJsonArray cueLists;
    QLabCueList cueListStructure;
    PlaybackState playbackState = STOPPED;
    QString workspaceId;
    QString version;
    bool tcpConnected = false;
    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    qint64 logClockMs() const;
    // Replies that are no JSON object come with every poll: logged once a burst.
    mutable LogBurst m_unreadableReplies { catQlab, "Unreadable QLab reply dropped", QtWarningMsg,
        LogBurstLimiter::kDefaultWindowMs, [this] { return logClockMs(); } };
    // A refusing QLab refuses every poll: logged once a burst.
    LogBurst m_refusedReplies { catQlab, "QLab reply refused", QtWarningMsg, LogBurstLimiter::kDefaultWindowMs,
        [this] { return logClockMs(); } };
    QString m_refusal;
    std::unique_ptr<IProtocolTimer> heartbeatTimer;
    std::unique_ptr<IProtocolTimer> heartbeatTimeoutTimer;
    std::unique_ptr<IProtocolTimer> reconnectTimer;
    struct SelectThenGo
    {
        quint64 token = 0; // 0: none waiting
        QString cueId;
        QString replyPath;
    };
    SelectThenGo m_selectThenGo;
    quint64 m_lastSelectToken = 0;
    std::unique_ptr<IProtocolTimer> selectReplyTimer;
    bool responding = false;
    bool awaitingHeartbeatReply = false;
    int missedHeartbeats = 0;
    qint64 lastReplyUs = -1; // -1: the reply clock is not started
    QString host;
    quint16 port = 0;
    quint16 replyPort = 0;
};

Q_DECLARE_METATYPE(QlabInterface::PlaybackState)
