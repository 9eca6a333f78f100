// The OSC vocabulary of QlabInterface: commands, requests, and the decoding of
// QLab's replies, update notices and listen events.
#include "QlabInterface.h"

#include "bridge/qlab/QlabAddress.h"
#include "osc/OscServer.h"

#include <QJsonDocument>

#include <utility>

const QString QlabInterface::CMD_GO = QStringLiteral("/go");
const QString QlabInterface::CMD_STOP = QStringLiteral("/stop");
const QString QlabInterface::CMD_PAUSE = QStringLiteral("/pause");
const QString QlabInterface::CMD_RESUME = QStringLiteral("/resume");
const QString QlabInterface::CMD_RESET = QStringLiteral("/reset");
const QString QlabInterface::CMD_PANIC = QStringLiteral("/panic");
const QString QlabInterface::CMD_PLAYHEAD_NEXT = QStringLiteral("/playhead/next");
const QString QlabInterface::CMD_PLAYHEAD_PREVIOUS = QStringLiteral("/playhead/previous");
const QString QlabInterface::CMD_SELECTED_CUES = QStringLiteral("/selectedCues");
const QString QlabInterface::CMD_CUE_LISTS = QStringLiteral("/cueLists");
const QString QlabInterface::CMD_VERSION = QStringLiteral("/version");
const QString QlabInterface::CMD_WORKSPACES = QStringLiteral("/workspaces");
const QString QlabInterface::CMD_RUNNING_CUES = QStringLiteral("/runningCues");
const QString QlabInterface::CMD_ALWAYS_REPLY = QStringLiteral("/alwaysReply");
const QString QlabInterface::CMD_LISTEN_START_UNIQUEID = QStringLiteral("/listen/cue/start/uniqueID");
const QString QlabInterface::CMD_LISTEN_STOP_UNIQUEID = QStringLiteral("/listen/cue/stop/uniqueID");
const QString QlabInterface::CMD_LISTEN_PLAYHEAD_UNIQUEID = QStringLiteral("/listen/playhead/uniqueID");
const QString QlabInterface::CMD_FORGET_ME_NOT = QStringLiteral("/forgetMeNot");
const QString QlabInterface::CMD_UPDATES = QStringLiteral("/updates");
// QLab answers at "/reply" followed by the address of the request, so each of these must stay in
// step with its CMD_ counterpart.
const QString QlabInterface::REPLY_CUE_LISTS = QStringLiteral("/reply/cueLists");
const QString QlabInterface::REPLY_SELECTED_CUES = QStringLiteral("/reply/selectedCues");
const QString QlabInterface::REPLY_VERSION = QStringLiteral("/reply/version");
const QString QlabInterface::REPLY_WORKSPACES = QStringLiteral("/reply/workspaces");
const QString QlabInterface::REPLY_RUNNING_CUES = QStringLiteral("/reply/runningCues");
const QString QlabInterface::REPLY_UPDATES = QStringLiteral("/reply/updates");
const QString QlabInterface::REPLY_FORGET_ME_NOT = QStringLiteral("/reply/forgetMeNot");

namespace {
const QString kThump = QStringLiteral("/thump");
const QString kDisconnect = QStringLiteral("/disconnect");
const QString kUpdatePrefix = QStringLiteral("/update/");
const QString kReplyPrefix = QStringLiteral("/reply");
const QString kReplyCueIdPrefix = QStringLiteral("/reply/cue_id/");
const QString kEventPrefix = QStringLiteral("/qlab/event/workspace/");
const QString kData = QStringLiteral("data");
const QString kStatus = QStringLiteral("status");
const QString kErrorStatus = QStringLiteral("error");
const QString kOkStatus = QStringLiteral("ok");
const QString kDeniedStatus = QStringLiteral("denied");
const QString kUniqueId = QStringLiteral("uniqueID");
const QString kValuesForKeys = QStringLiteral("valuesForKeys");
// An argument that is exactly this one character is dropped by filtered before update and listen
// arguments are used.
const QString kBackslash = QStringLiteral("\\");
// "/reply/cue_id/C/valuesForKeys" splits at "/" into "", "reply", "cue_id", "C" and
// "valuesForKeys": five parts, the id at 3 and the property at 4. The empty part before the
// leading slash counts.
constexpr int kCueIdReplyMinParts = 5;
constexpr int kCueIdReplyIdPart = 3;
constexpr int kCueIdReplyPropertyPart = 4;

// Keeps the order and all other arguments; a backslash within a longer text stays, and so does
// anything that is not a string.
QVariantList filtered(const QVariantList& args)
{
    QVariantList out;
    out.reserve(args.size());
    for (const QVariant& a : args)
        if (!(a.typeId() == QMetaType::QString && a.toString() == kBackslash))
            out.append(a);
    return out;
}

// Pairs the start of an event path with the signal it raises. Signals are ordinary member
// functions, so a member pointer can name one; a new route needs a signal with this same
// signature.
struct EventRoute
{
    QString keyword;
    void (QlabInterface::*signal)(const QString&, const QVariantList&);
};
} // namespace

// The other transport commands follow this pattern. The gate has already logged and signalled a
// refusal, so returning is enough. Passing it means the message was handed to the server, not that
// QLab acted on it; playbackState changes only when a message from QLab comes in.
void QlabInterface::sendGo()
{
    if (!canSendTransportCommand(QStringLiteral("GO command")))
        return;
    send(CMD_GO);
    qCDebug(catQlab) << "Sent GO command";
}

void QlabInterface::sendStop()
{
    if (!canSendTransportCommand(QStringLiteral("STOP command")))
        return;
    send(CMD_STOP);
    qCDebug(catQlab) << "Sent STOP command";
}

void QlabInterface::sendPause()
{
    if (!canSendTransportCommand(QStringLiteral("PAUSE command")))
        return;
    send(CMD_PAUSE);
    qCDebug(catQlab) << "Sent PAUSE command";
}

void QlabInterface::sendResume()
{
    if (!canSendTransportCommand(QStringLiteral("RESUME command")))
        return;
    send(CMD_RESUME);
    qCDebug(catQlab) << "Sent RESUME command";
}

void QlabInterface::sendReset()
{
    if (!canSendTransportCommand(QStringLiteral("RESET command")))
        return;
    send(CMD_RESET);
    qCDebug(catQlab) << "Sent RESET command";
}

// Panic passes the same gate as the rest: with QLab not responding, or its last reply too old, it
// is dropped and commandDropped says so.
void QlabInterface::sendPanic()
{
    if (!canSendTransportCommand(QStringLiteral("PANIC command")))
        return;
    send(CMD_PANIC);
    qCDebug(catQlab) << "Sent panic command";
}

// Moves relative to QLab's own playhead, so there is no identifier to check and the transport gate
// is enough.
void QlabInterface::selectNext()
{
    if (!canSendTransportCommand(QStringLiteral("Select next")))
        return;
    send(CMD_PLAYHEAD_NEXT);
    send(kThump);
    qCDebug(catQlab) << "Sent select next command";
}

void QlabInterface::selectPrevious()
{
    if (!canSendTransportCommand(QStringLiteral("Select previous")))
        return;
    send(CMD_PLAYHEAD_PREVIOUS);
    send(kThump);
    qCDebug(catQlab) << "Sent select previous command";
}

// The address names no workspace, so unlike selectCueByCueID this works while workspaceId is still
// empty.
void QlabInterface::selectCue(const QString& cueId)
{
    if (!canSendCueCommand(QStringLiteral("Select cue"), { cueId }))
        return;
    send(QStringLiteral("/cue_id/%1/select").arg(cueId));
    qCDebug(catQlab) << "Selected cue:" << cueId;
}

void QlabInterface::startCue(const QString& cueId)
{
    if (!canSendCueCommand(QStringLiteral("Start cue"), { cueId }))
        return;
    send(QStringLiteral("/cue_id/%1/start").arg(cueId));
    qCDebug(catQlab) << "Started cue:" << cueId;
}

// A cue number is free text and not always numeric: "12.5" goes through, while "1 A" is dropped as
// an invalid identifier because of its space.
void QlabInterface::selectCueByNumber(const QString& number)
{
    if (!canSendCueCommand(QStringLiteral("Select cue by number"), { number }))
        return;
    send(QStringLiteral("/cue/%1/select").arg(number));
    qCDebug(catQlab) << "Selected cue by number:" << number;
}

void QlabInterface::startCueByNumber(const QString& number)
{
    if (!canSendCueCommand(QStringLiteral("Start cue by number"), { number }))
        return;
    send(QStringLiteral("/cue/%1/start").arg(number));
    qCDebug(catQlab) << "Started cue by number:" << number;
}

// workspaceId comes from QLab's "/workspaces" reply and is emptied when a "/runningCues" error
// reports the workspace closed, so this is refused until a workspace is known again.
bool QlabInterface::selectCueByCueID(const QString& cueId)
{
    // An unknown workspace would make "/workspace//select_id/...": refused with the rest.
    if (!canSendCueCommand(QStringLiteral("Select cue by ID"), { workspaceId, cueId }))
        return false;
    // Both values go into one arg call, which fills the places in a single pass. With chained
    // calls, a "%2" inside the first value would be taken for a place of its own, and isSafePart
    // lets "%" through.
    send(QStringLiteral("/workspace/%1/select_id/%2").arg(workspaceId, cueId));
    qCDebug(catQlab) << "Selected cue by ID:" << cueId << "in workspace:" << workspaceId;
    return true;
}

// One selection at a time, since m_selectThenGo holds a single record. A return of 0 is never
// followed by selectThenGoEnded. A started one ends in one of four ways: QLab's reply, the 1000 ms
// time-out, abandonSelectThenGo or disconnectFromQlab.
quint64 QlabInterface::selectThenGo(const QString& cueId)
{
    if (m_selectThenGo.token != 0) {
        qCWarning(catQlab) << "DROPPED select and GO of cue" << cueId << "- cue"
                           << m_selectThenGo.cueId << "still waits for QLab's answer";
        return 0;
    }
    if (!selectCueByCueID(cueId))
        return 0;
    // The increment comes before the use, so the first token is 1 and 0 stays free for "none
    // waiting". The reply path is the sent address behind "/reply", for W and C
    // "/reply/workspace/W/select_id/C". It is fixed now, so a later change of workspaceId does not
    // spoil the match.
    m_selectThenGo = { ++m_lastSelectToken, cueId,
        QStringLiteral("/reply/workspace/%1/select_id/%2").arg(workspaceId, cueId) };
    selectReplyTimer->start(kSelectReplyTimeoutMs);
    return m_selectThenGo.token;
}

// The path must match in full, so replies to other selections pass by. After a time-out or an
// abandon the token is 0, and a late "ok" sends no GO. True only says that the reply belonged
// here; the caller decides whether to go on with it.
bool QlabInterface::takeSelectReply(const QString& path, const QString& status)
{
    if (m_selectThenGo.token == 0 || path != m_selectThenGo.replyPath)
        return false;
    if (status == kOkStatus) {
        // QLab's reply proves it answers: only the link itself is checked again.
        if (!canSendCommand(QStringLiteral("GO command"))) {
            // This failure travels by selectThenGoEnded alone; commandDropped is not emitted, as
            // canSendCommand only logs.
            endSelectThenGo(QStringLiteral("Not connected to QLab"));
            return true;
        }
        // GO is sent before the selection is ended, so whoever hears selectThenGoEnded with an
        // empty failure knows the message has been handed over.
        send(CMD_GO);
        qCDebug(catQlab) << "Sent GO on cue" << m_selectThenGo.cueId << "as QLab selected it";
        endSelectThenGo(QString());
        return true;
    }
    qCWarning(catQlab) << "QLab refused selecting cue" << m_selectThenGo.cueId << "- status:" << status
                       << "- GO not sent";
    if (status == kDeniedStatus)
        endSelectThenGo(QString::fromLatin1(kPasscodeRefusal));
    else if (status == kErrorStatus) {
        // Copied first: endSelectThenGo resets the record, and the id would be empty by the time
        // cueNotInWorkspace is emitted.
        const QString cueId = m_selectThenGo.cueId;
        endSelectThenGo(QString::fromLatin1(kCueNotInWorkspace));
        emit cueNotInWorkspace(cueId);
    }
    else
        endSelectThenGo(QStringLiteral("QLab refused to select the cue (%1)").arg(status));
    return true;
}

// The single way out for a waiting selection, whatever the cause; with none waiting it does
// nothing, so callers need not ask first.
void QlabInterface::endSelectThenGo(const QString& failure)
{
    if (m_selectThenGo.token == 0)
        return;
    // The record is cleared and the timer stopped before the signal. A slot may then start the
    // next selectThenGo at once: stopping the timer afterwards would take away the new selection's
    // time-out, and a record still in place would have it refused as waiting.
    const quint64 token = std::exchange(m_selectThenGo, SelectThenGo {}).token;
    if (selectReplyTimer)
        selectReplyTimer->stop();
    emit selectThenGoEnded(token, failure);
}

// Sends the same address as startCue; only the command name in the log and in commandDropped
// differs.
void QlabInterface::startCueByID(const QString& cueId)
{
    if (!canSendCueCommand(QStringLiteral("Start cue by ID"), { cueId }))
        return;
    send(QStringLiteral("/cue_id/%1/start").arg(cueId));
    qCDebug(catQlab) << "Started cue by ID:" << cueId;
}

// Sends the same message as requestSelectedCues. Either way the reply raises selectedCuesReceived,
// and selectedCueChanged for the cue picked from the list.
void QlabInterface::requestSelectedCue()
{
    if (!canSendCommand(QStringLiteral("Request selected cue")))
        return;
    send(CMD_SELECTED_CUES);
    qCDebug(catQlab) << "Requested selected cue (via selectedCues)";
}

void QlabInterface::requestSelectedCues()
{
    if (!canSendCommand(QStringLiteral("Request selected cues")))
        return;
    send(CMD_SELECTED_CUES);
    qCDebug(catQlab) << "Requested selected cues";
}

void QlabInterface::requestCueLists()
{
    if (!canSendCommand(QStringLiteral("Request cue lists")))
        return;
    send(CMD_CUE_LISTS);
    qCDebug(catQlab) << "Requested cue lists";
}

void QlabInterface::requestVersion()
{
    if (!canSendCommand(QStringLiteral("Request version")))
        return;
    send(CMD_VERSION);
    qCDebug(catQlab) << "Requested QLab version";
}

// Also the heartbeat while QLab is not responding, so it may ask for no more than the link. Behind
// the transport gate it would never be sent, and responding could not come back.
void QlabInterface::requestWorkspaces()
{
    if (canSendCommand(QStringLiteral("Request workspaces")))
        send(CMD_WORKSPACES);
}

// The heartbeat once QLab responds. An "error" in its reply means that the workspace was closed,
// which handleRunningCuesReply turns into a return to "/workspaces".
void QlabInterface::requestRunningCues()
{
    if (canSendCommand(QStringLiteral("Request running cues")))
        send(CMD_RUNNING_CUES);
}

// The keys travel as one text argument holding a JSON array, such as ["name","number"], so only
// the cue id has to be fit for an address. Refusals are logged but not signalled. The answer
// arrives as valuesForKeysReceived, or as cueNotInWorkspace when QLab answers "error".
void QlabInterface::requestValuesForKeys(const QString& cueId, const QStringList& keys)
{
    if (!canSendCommand(QStringLiteral("Request valuesForKeys")))
        return;
    if (cueId.isEmpty()) {
        qCWarning(catQlab) << "Cannot request valuesForKeys: cueId is empty";
        return;
    }
    if (keys.isEmpty()) {
        qCWarning(catQlab) << "Cannot request valuesForKeys: keys list is empty";
        return;
    }
    if (!QlabAddress::isSafePart(cueId)) {
        qCWarning(catQlab) << "Cannot request valuesForKeys: cue id unfit for an OSC address:" << cueId;
        return;
    }
    // Written by the JSON writer, so a quote or backslash in a key stays inside its string.
    // A new tree asks every cue for the same keys: the text is made once for them.
    // (GUI thread only, like every QLab client.)
    static QStringList lastKeys;
    static QString lastKeyText;
    // The comparison minds the order, so the same keys in another order are written anew. The text
    // is empty only before the first call, as even a single key gives a non-empty array.
    if (keys != lastKeys || lastKeyText.isEmpty()) {
        lastKeyText
            = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(keys)).toJson(QJsonDocument::Compact));
        lastKeys = keys;
    }
    const QString keyText = lastKeyText;
    send(QStringLiteral("/cue_id/%1/valuesForKeys").arg(cueId), { keyText });
    qCDebug(catQlab) << "Requested valuesForKeys for cue:" << cueId << "keys:" << keyText;
}

// The property becomes the last part of the address, so it is checked like the id: "name" passes,
// a path such as "a/b" is refused. The answer comes back through handleCueIdReply.
void QlabInterface::requestCueProperty(const QString& cueId, const QString& property)
{
    if (!canSendCommand(QStringLiteral("Request cue property")))
        return;
    if (cueId.isEmpty() || property.isEmpty()) {
        qCWarning(catQlab) << "Cannot request cue property: cueId or property is empty";
        return;
    }
    if (!QlabAddress::isSafePart(cueId) || !QlabAddress::isSafePart(property)) {
        qCWarning(catQlab) << "Cannot request cue property: identifier unfit for an OSC address:" << cueId
                           << property;
        return;
    }
    send(QStringLiteral("/cue_id/%1/%2").arg(cueId, property));
    qCDebug(catQlab) << "Requesting property" << property << "for cue" << cueId;
}

// Entry point for all that the server receives. The three handlers test for "/update/", "/reply"
// and "/qlab/event/workspace/", which exclude one another, so one message is taken by one of them
// at most. The playback state is updated first, so playbackStateChanged precedes the other signals
// of the same message.
void QlabInterface::handleOscMessage(const QString& path, const QVariantList& args)
{
    if (path == kDisconnect) {
        handleDisconnectMessage();
        return;
    }
    updatePlaybackStateFromPath(path);
    handleUpdateMessage(path, args);
    handleReplyMessage(path, args);
    handleListenMessage(path, args);
}

// Looks for the word anywhere in the path, so replies and listen events both count: "/reply/go"
// gives PLAYING and "/qlab/event/workspace/cue/stop" gives STOPPED. The first match wins in the
// order written, and a path with none of the words keeps the state. Only a change is signalled.
void QlabInterface::updatePlaybackStateFromPath(const QString& path)
{
    PlaybackState state = playbackState;
    if (path.contains(QLatin1String("/go")) || path.contains(QLatin1String("/start")))
        state = PLAYING;
    else if (path.contains(QLatin1String("/stop")))
        state = STOPPED;
    else if (path.contains(QLatin1String("/pause")))
        state = PAUSED;
    else if (path.contains(QLatin1String("/resume")))
        state = PLAYING;
    if (state == playbackState)
        return;
    playbackState = state;
    emit playbackStateChanged(state);
    qCDebug(catQlab) << "Playback state changed to:" << int(state);
}

// Gives an empty object for text that is no JSON and for JSON that is no object, which the caller
// drops just like an empty reply. The log goes through m_unreadableReplies, which is mutable
// because this method is const.
QJsonObject QlabInterface::parseJsonResponse(const QString& jsonText) const
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(jsonText.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (m_unreadableReplies.admit())
            qCWarning(catQlab) << "JSON parse error:" << parseError.errorString();
        return {};
    }
    if (!doc.isObject()) {
        if (m_unreadableReplies.admit())
            qCWarning(catQlab) << "JSON response is not an object";
        return {};
    }
    m_unreadableReplies.poll();
    return doc.object();
}

// Without a "data" key the whole reply serves as the payload. {"status":"ok","data":[]} gives the
// empty array, {"uniqueID":"C"} gives itself. A "data" that is null still counts as present and is
// returned as null.
QJsonValue QlabInterface::extractDataFromResponse(const QJsonObject& reply) const
{
    return reply.contains(kData) ? reply.value(kData) : QJsonValue(reply);
}

// Reads the JSON text in the first argument, lets a waiting selection see it, turns refused
// replies away and then hands the payload on by path. The refusal check comes before the payload
// is used, so a failed request cannot replace the stored cue lists, selection or version.
void QlabInterface::handleReplyMessage(const QString& path, const QVariantList& args)
{
    if (args.isEmpty() || !path.startsWith(kReplyPrefix))
        return;
    const QString text = args.first().toString();
    if (text.isEmpty())
        return;
    const QJsonObject reply = parseJsonResponse(text);
    if (reply.isEmpty())
        return;
    // QLab tells on every reply whether it did what was asked. A reply without
    // a status (none of QLab's) is read by its payload.
    const QString status = reply.value(kStatus).toString();
    // The selection looks first because the refusal branch below returns. An accepted one is
    // finished here; a refused one goes on to handleRefusedReply, so that a denial also sets the
    // refusal.
    if (takeSelectReply(path, reply.contains(kStatus) ? status : kOkStatus) && status == kOkStatus)
        return;
    // An "error" on "/runningCues" is let through because handleRunningCuesReply reads it as a
    // closed workspace; a "denied" there is a refusal like any other. A status that is not a
    // string reads as empty and is refused too.
    if (reply.contains(kStatus) && status != kOkStatus
        && !(path == REPLY_RUNNING_CUES && status == kErrorStatus)) {
        handleRefusedReply(path, status);
        return;
    }
    const QJsonValue data = extractDataFromResponse(reply);

    if (path == REPLY_CUE_LISTS) {
        if (!data.isArray())
            return;
        cueLists = data.toArray();
        emit cueListsReceived(cueLists);
        // The tree is built from the whole reply, not from data alone. cueListsReceived has gone
        // out by now, so a listener that needs the new tree must wait for
        // cueListStructureReceived.
        cueListStructure.fromJson(reply);
        emit cueListStructureReceived(cueListStructure);
        qCDebug(catQlab) << "Parsed" << cueListStructure.cueLists.size() << "cue list(s) from workspace"
                         << cueListStructure.workspaceId;
        for (const QLabCue& list : std::as_const(cueListStructure.cueLists))
            qCInfo(catQlab) << "  -" << list.listName << "[" << list.uniqueID << "]"
                            << ":" << list.getAllCues().size() << "cues (including children)";
    } else if (path == REPLY_SELECTED_CUES) {
        if (!data.isArray())
            return;
        // With several cues selected the last one counts: A, B, C makes C the selected cue. An
        // empty list clears it and signals an empty object. If the last entry is no object, the
        // old cue stays and only the list is signalled. The signal repeats with every reply, even
        // for the same cue.
        const QJsonArray selected = data.toArray();
        emit selectedCuesReceived(selected);
        if (selected.isEmpty()) {
            qCDebug(catQlab) << "No cues currently selected in QLab";
            selectedCue = QJsonObject();
            emit selectedCueChanged(selectedCue);
        } else if (selected.last().isObject()) {
            selectedCue = selected.last().toObject();
            qCDebug(catQlab) << "Selected cue changed (last from array of" << selected.size()
                             << ") - cue data:" << selectedCue;
            emit selectedCueChanged(selectedCue);
        }
    } else if (path == REPLY_VERSION) {
        if (data.isString()) {
            version = data.toString();
            emit versionReceived(version);
        }
    } else if (path == REPLY_WORKSPACES) {
        handleWorkspacesReply(data);
    } else if (path == REPLY_RUNNING_CUES) {
        handleRunningCuesReply(reply, data);
    } else if (path == REPLY_UPDATES || path == REPLY_FORGET_ME_NOT) {
        // Accepted; nothing to do.
    } else if (path.startsWith(kReplyCueIdPrefix)) {
        handleCueIdReply(path, data);
    } else {
        qCDebug(catQlab) << "Unhandled reply path:" << path;
    }
}

// What follows depends on the status and on the request. "denied" on any path sets the refusal and
// withdraws responding. "error" on "/reply/workspaces" withdraws responding but gives no refusal
// text. "error" on "/reply/go" is only logged.
void QlabInterface::handleRefusedReply(const QString& path, const QString& status)
{
    if (m_refusedReplies.admit())
        qCWarning(catQlab) << "QLab refused" << path << "- status:" << status;
    const bool heartbeat = path == REPLY_WORKSPACES || path == REPLY_RUNNING_CUES;
    // Only a failed valuesForKeys is read as a missing cue here. A failed selection is reported by
    // takeSelectReply, and an error on another property does not prove that the cue is gone.
    if (status == kErrorStatus && path.startsWith(kReplyCueIdPrefix)) {
        const QStringList parts = path.split(QLatin1Char('/'));
        if (parts.size() >= kCueIdReplyMinParts && parts.at(kCueIdReplyPropertyPart) == kValuesForKeys)
            emit cueNotInWorkspace(parts.at(kCueIdReplyIdPart));
    }
    // Ends the wait without restarting the reply clock, so a refusing QLab runs into no time-out
    // and no forced reconnect.
    if (heartbeat && awaitingHeartbeatReply)
        acceptHeartbeatReply(false);
    // A denial names its cause, whatever it answers; another failure counts
    // against liveness only on a heartbeat (a GO with nothing to go fails too).
    if (status == kDeniedStatus)
        setRefusal(QString::fromLatin1(kPasscodeRefusal));
    else if (!heartbeat)
        return;
    // Comes after setRefusal, so a slot on qlabStatusChanged can already read the reason. From
    // here the heartbeat asks "/workspaces", whose first "ok" clears the refusal.
    if (responding) {
        setResponding(false);
        qCWarning(catQlab) << "QLab status: NOT RESPONDING (its reply to" << path << "was" << status << ")";
    }
}

// Only the first workspace is used. While a heartbeat is outstanding the reply counts as its
// answer, whoever asked, and workspaceReceived is not emitted; otherwise it only updates the id
// and signals it. A payload that is no array is treated like an empty one.
void QlabInterface::handleWorkspacesReply(const QJsonValue& data)
{
    const QJsonArray workspaces = data.toArray();
    if (workspaces.isEmpty())
        qCWarning(catQlab) << "Received workspaces response with empty array - no active workspace";
    const QJsonObject first = workspaces.isEmpty() ? QJsonObject() : workspaces.first().toObject();
    if (awaitingHeartbeatReply) {
        acceptHeartbeatReply();
        const QString id = first.value(kUniqueId).toString();
        if (!id.isEmpty()) {
            // Stored before responding is signalled, so a slot on qlabStatusChanged can select a
            // cue in this workspace right away.
            workspaceId = id;
            if (!responding) {
                setResponding(true);
                qCInfo(catQlab) << "QLab status: RESPONDING (workspace:" << workspaceId << ")";
                initializeQlabProtocol();
            }
        } else if (responding) {
            // QLab is there but has no workspace open: commands are blocked, yet the heartbeat
            // counts as answered and no reconnect follows.
            setResponding(false);
            qCWarning(catQlab) << "QLab status: NO ACTIVE WORKSPACE (empty array)";
        }
        return;
    }
    if (!workspaces.isEmpty() && workspaces.first().isObject() && first.contains(kUniqueId)) {
        // Going through QVariant also accepts an id sent as a number, which toString on the JSON
        // value would turn into an empty text.
        workspaceId = first.value(kUniqueId).toVariant().toString();
        emit workspaceReceived(workspaceId);
    }
}

// Besides reporting the running cues this is the usual proof of life while QLab responds. The
// status is settled before runningCuesReceived goes out, so its slots see the current value of
// responding.
void QlabInterface::handleRunningCuesReply(const QJsonObject& reply, const QJsonValue& data)
{
    if (reply.value(kStatus).toString() == kErrorStatus) {
        if (responding) {
            // Set by hand instead of through setResponding, so that workspaceId is already empty
            // when the signal goes out. The next heartbeat then asks "/workspaces" until one is
            // open again.
            responding = false;
            workspaceId.clear();
            emit qlabStatusChanged(false);
            qCInfo(catQlab)
                << "QLab workspace closed (runningCues returned error). Falling back to workspace polling.";
        }
        // No heartbeat: the outstanding one is answered, the reply clock stays.
        if (awaitingHeartbeatReply)
            acceptHeartbeatReply(false);
        return;
    }
    if (awaitingHeartbeatReply) {
        // The clock restarts even when the payload turns out to be no array: QLab did answer. Such
        // a reply leaves responding as it is and only earns a warning.
        acceptHeartbeatReply();
        if (data.isArray() && !responding) {
            setResponding(true);
            qCInfo(catQlab) << "QLab status: RESPONDING (" << data.toArray().size() << "running cue(s))";
            initializeQlabProtocol();
        } else if (!data.isArray()) {
            qCWarning(catQlab) << "Unexpected runningCues response format (not an array). Received data:"
                               << QJsonDocument(reply).toJson(QJsonDocument::Compact);
        }
    } else if (data.isArray()) {
        qCDebug(catQlab) << "Received runningCues:" << data.toArray().size() << "cue(s)";
    }
    // Emitted for heartbeats as well as for explicit requests, so listeners hear it about once a
    // second while QLab responds, changed or not.
    if (data.isArray())
        emit runningCuesReceived(data.toArray());
}

// Answers to actions end here too: "/reply/cue_id/C/start" is signalled as property "start" of cue
// C, with the whole reply as its value if it has no "data". Parts after the property are ignored,
// and a path without a property is dropped.
void QlabInterface::handleCueIdReply(const QString& path, const QJsonValue& data)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() < kCueIdReplyMinParts)
        return;
    const QString id = parts.at(kCueIdReplyIdPart);
    const QString property = parts.at(kCueIdReplyPropertyPart);
    if (property == kValuesForKeys) {
        if (data.isObject())
            emit valuesForKeysReceived(id, data.toObject());
        else
            qCWarning(catQlab) << "valuesForKeys response is not a JSON object for cue" << id;
        return;
    }
    qCDebug(catQlab) << "Received" << property << "for cue" << id << ":" << data;
    emit cuePropertyReceived(id, property, data);
}

// Splits the notices in two: a cue was edited, or the playhead of a cue list moved. Other updates,
// such as a bare "/update/workspace/W", raise no signal.
void QlabInterface::handleUpdateMessage(const QString& path, const QVariantList& args)
{
    if (!path.startsWith(kUpdatePrefix))
        return;
    // QLab names the cue by its unique id ("/update/workspace/W/cue_id/C"); the
    // "/cue/" form is taken too.
    if ((path.contains(QLatin1String("/cue/")) || path.contains(QLatin1String("/cue_id/")))
        && !path.contains(QLatin1String("/cueList/"))) {
        const QStringList parts = path.split(QLatin1Char('/'));
        qsizetype at = -1;
        // Stops at the first match. "/update/workspace/W/cue_id/C" splits into six parts with
        // "cue_id" at 4, so the id is part 5, "C". A path that ends in "cue_id/" leaves an empty
        // part there and is not signalled.
        for (qsizetype i = 0; i < parts.size() && at < 0; ++i)
            if (parts.at(i) == QLatin1String("cue") || parts.at(i) == QLatin1String("cue_id"))
                at = i;
        if (at >= 0 && at + 1 < parts.size() && !parts.at(at + 1).isEmpty()) {
            const QString id = parts.at(at + 1);
            qCDebug(catQlab) << "Unsolicited cue event detected for cue ID:" << id;
            emit cueUpdateDetected(id);
        }
        return;
    }
    if (!path.contains(QLatin1String("/playbackPosition")))
        return;
    // Filtered first, because the first argument kept is taken for the cue id.
    const QVariantList kept = filtered(args);
    qCDebug(catQlab) << "Playback position update - path:" << path << "args:" << args
                     << "filteredArgs:" << kept;
    QString id;
    // The id in the path is that of the list; the cue at the playhead comes as an argument.
    // Without one there is nothing to name, and the notice is only logged.
    if (path.contains(QLatin1String("/cueList/")) && !kept.isEmpty()) {
        id = kept.first().toString();
        qCDebug(catQlab) << "Extracted cue ID from cueList playbackPosition args:" << id;
    }
    if (!id.isEmpty()) {
        qCDebug(catQlab) << "Playback position update for cue ID:" << id;
        emit playbackPositionChanged(id);
    } else {
        qCDebug(catQlab) << "Playback position update - no cue ID extracted";
    }
}

// Cuts off the common prefix and lets the start of the rest choose the signal.
// "/qlab/event/workspace/cue/start/uniqueID" leaves "cue/start/uniqueID", which raises
// qlabStartReceived with "/uniqueID" as follow-up. The arguments are passed on filtered.
void QlabInterface::handleListenMessage(const QString& path, const QVariantList& args)
{
    if (!path.startsWith(kEventPrefix))
        return;
    const QVariantList kept = filtered(args);
    qCDebug(catQlab) << "Received listen message:" << path << "Args:" << kept << "test" << args;
    const QString rest = path.mid(kEventPrefix.size());
    // The first match wins. No keyword here begins with another, so their order is free; a new one
    // that extends an existing keyword must stand before it.
    static const EventRoute routes[] = {
        { QStringLiteral("go"), &QlabInterface::qlabGoReceived },
        { QStringLiteral("playhead"), &QlabInterface::qlabPlayheadReceived },
        { QStringLiteral("cue/start"), &QlabInterface::qlabStartReceived },
        { QStringLiteral("cue/stop"), &QlabInterface::qlabStopReceived },
    };
    for (const EventRoute& route : routes) {
        if (rest.startsWith(route.keyword)) {
            emit(this->*route.signal)(rest.mid(route.keyword.size()), kept);
            return;
        }
    }
    // Events without a route go out with everything after the prefix, so a listener can still tell
    // them apart.
    emit qlabEventReceived(rest, kept);
}
