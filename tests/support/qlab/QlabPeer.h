#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

class QTcpServer;
class QTcpSocket;

// A scriptable QLab on 127.0.0.1 (port 0): a TCP listener speaking SLIP-framed
// OSC, each message encoded and decoded by liblo, not by our codec. It holds one
// workspace (id, cue tree as QLab's JSON, running cues, selection) and answers
// on "/reply" + the address it got, with a JSON object carrying "data". It
// records every message it receives. Faults are switched on by the test.
class QlabPeer : public QObject
{
    Q_OBJECT
public:
    struct Message
    {
        QString address;
        QVariantList args;
        bool answered = true; // false: it came while the peer was silent
    };

    static constexpr int kWaitMs = 10000;
    static inline const QString kVersion = QStringLiteral("5.4.1");

    explicit QlabPeer(QObject* parent = nullptr);
    ~QlabPeer() override;

    bool listen(quint16 port = 0);
    quint16 port() const;
    // Refusal: nothing listens any more (established connections stay).
    void stopListening();
    // A connection loss: every open connection is closed from this side.
    void closeConnections();
    int connectionCount() const { return int(m_clients.size()); }
    int acceptedCount() const { return m_accepted; }

    void setWorkspaceId(const QString& id) { m_workspaceId = id; }
    QString workspaceId() const { return m_workspaceId; }
    void setWorkspaceOpen(bool open) { m_workspaceOpen = open; }
    void setCueLists(const QJsonArray& lists) { m_cueLists = lists; }
    void setRunningCues(const QJsonArray& running) { m_running = running; }
    void setSelectedCues(const QJsonArray& selected) { m_selected = selected; }

    // Faults.
    void setSilent(bool silent) { m_silent = silent; } // answers nothing from now on
    void setRunningCuesError(bool on) { m_runningError = on; } // runningCues: status "error"
    void setBrokenJson(bool on) { m_brokenJson = on; } // every reply's text is not JSON
    // Every reply's status is this ("denied": a workspace with an OSC passcode
    // refuses a client that did not give it); empty: "ok".
    void setRefusal(const QString& status) { m_refusal = status; }
    // Edits the workspace as a user would; QLab then tells of it with an update.
    void renameCue(const QString& cueId, const QString& name);
    // Deletes the cue from the workspace; `tell`: with an update naming it, as QLab does.
    void deleteCue(const QString& cueId, bool tell = false);
    // Late replies: kept until released (in order), so the test decides when they come.
    void setHoldReplies(bool hold) { m_holdReplies = hold; }
    void releaseHeldReplies();

    // Unsolicited traffic to every open connection.
    void send(const QString& address, const QVariantList& args = {});
    void sendReply(const QString& address, const QJsonObject& reply);
    void sendRawReply(const QString& address, const QString& text);
    void sendDisconnect() { send(QStringLiteral("/disconnect")); }

    QList<Message> received() const { return m_received; }
    QStringList addresses() const;
    int count(const QString& address) const;
    // Of those, the ones that came while the peer was silent: never answered.
    int countUnanswered(const QString& address) const;
    void clearReceived() { m_received.clear(); }
    // Runs the event loop until that address came in (count reached), or time is up.
    bool waitFor(const QString& address, int count = 1, int timeoutMs = kWaitMs);
    bool waitForConnection(int timeoutMs = kWaitMs);

signals:
    void messageReceived(const QString& address);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void handle(const QByteArray& packet);
    void answer(const QString& address, const QVariantList& args);
    QJsonValue valuesFor(const QString& cueId, const QJsonArray& keys) const;
    void write(const QByteArray& packet);

    QTcpServer* m_server = nullptr;
    QList<QTcpSocket*> m_clients;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Message> m_received;
    QList<QByteArray> m_held;
    int m_accepted = 0;
    QString m_workspaceId = QStringLiteral("WS-1");
    bool m_workspaceOpen = true;
    QJsonArray m_cueLists;
    QJsonArray m_running;
    QJsonArray m_selected;
    bool m_silent = false;
    bool m_runningError = false;
    bool m_brokenJson = false;
    QString m_refusal;
    bool m_holdReplies = false;
};
