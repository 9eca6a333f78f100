// The unit's transport and navigation, turned into QLab commands.
#include "KalderQlabBridge.h"

#include <QThread>

#include <utility>

namespace {
// Direction label that goes out as the first argument with each commandTranslated emitted here.
const QString kToQlab = QStringLiteral("Kalder→QLab");
// Shared refusal text for a step past the last or first cue list and for a jump that has no cue
// list to land on.
const QString kNoCueToGoTo = QStringLiteral("no cue to go to");
constexpr qint64 kUsPerMs = 1000;
} // namespace

// Entry point for a command from the unit, on whatever thread it arrives. It takes the time and a
// press here, then lets translateKalderToDAWImpl do the work on the bridge's own thread: directly
// when already there, through the event loop otherwise.
void KalderQlabBridge::translateKalderToDAW(
    KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params)
{
    // Read before a possible thread change, so the step count worked out from it reflects when the
    // command came in and not how long it sat in the queue.
    const qint64 nowMs = steadyNowUs() / kUsPerMs;
    // Held: its outcome comes from the bridge's own thread, for a PLAY_TRACK only
    // once QLab has answered its selection.
    const PressId press = holdPress();
    if (QThread::currentThread() == thread()) {
        translateKalderToDAWImpl(command, commandName, params, nowMs, press);
        return; // rule-exception(press-ends-in-translation): translateKalderToDAWImpl ends the press
    }
    // The lambda copies the name and the parameters, as the caller's references may be gone when
    // it runs. With this as context object, Qt drops the queued call if the bridge is destroyed
    // first.
    QMetaObject::invokeMethod(
        this,
        [this, command, name = commandName, list = params, nowMs, press] {
            translateKalderToDAWImpl(command, name, list, nowMs, press);
        },
        Qt::QueuedConnection);
}

// Runs on the bridge's thread and settles the press: each path out ends it as carried out or as
// not sent, or parks it in m_waitingGo for onSelectThenGoEnded. A new path must do one of these
// too, or the press stays held.
void KalderQlabBridge::translateKalderToDAWImpl(KalderEnums::KalderCommand command,
    const QString& commandName, const QVariantList& params, qint64 nowMs, PressId press)
{
    // translateStep, translateCueListJump and selectCue use qlabInterface without a test of their
    // own, so this check has to come before them.
    if (!qlabInterface) {
        qCWarning(catQlabBridge) << "Cannot translate: QLab interface not set";
        return pressNotSent(press, NotSentReason::NotConnected);
    }
    QString text;
    switch (command) {
    // Turned away before translateStep, so nothing is sent; the display still gets a line that
    // says why.
    case KalderEnums::FROM_KALDER_FAST_RWD_START:
    case KalderEnums::FROM_KALDER_FAST_RWD_STOP:
    case KalderEnums::FROM_KALDER_FAST_FWD_START:
    case KalderEnums::FROM_KALDER_FAST_FWD_STOP:
        qCDebug(catQlabBridge) << "Fast FWD/RWD not supported by QLab";
        emit commandTranslated(kToQlab, QStringLiteral("%1 → (not supported)").arg(commandName));
        return pressNotSent(press, NotSentReason::NotSupported);
    case KalderEnums::FROM_KALDER_RESTART:
    case KalderEnums::FROM_KALDER_UNKNOWN:
        qCDebug(catQlabBridge) << "Unknown Kalder command:" << commandName;
        emit commandTranslated(kToQlab, QStringLiteral("%1 → (unknown)").arg(commandName));
        return pressNotSent(press, NotSentReason::NotSupported);
    default:
        break;
    }
    // The interface's gates decide whether QLab takes a command (connected,
    // answering, a fresh heartbeat reply, a safe address); a drop there, or a
    // step that found nothing to send, ends the press as not sent.
    translatingPress = true;
    // The step reports back through these members as well as through its text. They are emptied
    // first, or a refusal left from an earlier command would be charged to this press.
    refusalTold = false;
    droppedReason.clear();
    stepRefusal.clear();
    stepGoToken = 0;
    text = translateStep(command, params, nowMs);
    translatingPress = false;
    // Looked at first because a drop overrules the step's own text: a step that returned "PLAY →
    // GO" for FROM_KALDER_PLAY is shown as "PLAY → not sent: " and the reason. With refusalTold
    // set the step's text already tells of the refusal and is kept.
    if (!droppedReason.isEmpty()) {
        // The interface has logged the drop; no success line for what QLab never got.
        if (!refusalTold)
            text = QStringLiteral("%1 → not sent: %2")
                       .arg(QString(commandName).remove(QStringLiteral("FROM_KALDER_")), droppedReason);
        emit commandTranslated(kToQlab, text);
        const QString reason = std::exchange(droppedReason, QString());
        return pressNotSent(press, reason);
    }
    // translateStep returns an empty text only for a command that none of its cases handles.
    if (text.isEmpty()) {
        qCDebug(catQlabBridge) << "Unknown Kalder command:" << commandName;
        emit commandTranslated(kToQlab, QStringLiteral("%1 → (unknown)").arg(commandName));
        return pressNotSent(press, NotSentReason::NotSupported);
    }
    // A token other than 0 means the selection went out and the GO still waits. commandTranslated
    // is held back as well, since the outcome is not known yet.
    if (const quint64 token = std::exchange(stepGoToken, 0)) {
        qCInfo(catQlabBridge).noquote() << text << "- GO once QLab has selected it";
        m_waitingGo = { token, press, text };
        return; // rule-exception(press-ends-in-translation): held; onSelectThenGoEnded ends it
    }
    qCInfo(catQlabBridge).noquote() << text;
    emit commandTranslated(kToQlab, text);
    // The step's text has been shown by now; this only decides how the press ends. For an unknown
    // cue the display reads "PLAY_TRACK (CRC=5) → Unknown Cue" and the press ends as not sent with
    // that reason.
    if (!stepRefusal.isEmpty())
        return pressNotSent(press, std::exchange(stepRefusal, QString()));
    pressCarriedOut(press);
}

// Second half of a PLAY_TRACK: ends the press that translateKalderToDAWImpl parked. An empty
// failure means the GO went out, anything else is the reason why it did not.
void KalderQlabBridge::onSelectThenGoEnded(quint64 token, const QString& failure)
{
    // 0 is what selectThenGo returns for a refusal, so it names no waiting GO. A token that is not
    // the parked one belongs to another selection and must not end this press.
    if (token == 0 || token != m_waitingGo.token)
        return;
    // Emptied before the signals go out, so a slot that starts another PLAY_TRACK finds the place
    // free and its entry is not wiped afterwards.
    const WaitingGo go = std::exchange(m_waitingGo, WaitingGo {});
    if (failure.isEmpty()) {
        const QString text = go.text + QStringLiteral(" → GO");
        qCInfo(catQlabBridge).noquote() << text;
        emit commandTranslated(kToQlab, text);
        return pressCarriedOut(go.press);
    }
    const QString text = QStringLiteral("%1 → no GO, not sent: %2").arg(go.text, failure);
    qCWarning(catQlabBridge).noquote() << text;
    emit commandTranslated(kToQlab, text);
    pressNotSent(go.press, failure);
}

// Sends one command and returns the text to show for it. A refusal comes back in stepRefusal or
// refusalTold, a GO that must wait in stepGoToken, and an empty text means the command is not
// handled here.
QString KalderQlabBridge::translateStep(
    KalderEnums::KalderCommand command, const QVariantList& params, qint64 nowMs)
{
    switch (command) {
    // One command with two meanings: with fewer than two parameters it is a plain GO, otherwise
    // the second parameter is the CRC32 token of the cue to play.
    case KalderEnums::FROM_KALDER_PLAY: {
        if (params.size() < 2) {
            qlabInterface->sendGo();
            return QStringLiteral("PLAY → GO");
        }
        const uint crc = params.at(1).toUInt();
        const QString id = cueStateManager ? cueStateManager->findCueIdByCrc32(crc) : QString();
        if (id.isEmpty()) {
            qCWarning(catQlabBridge) << "Received PLAY_TRACK with unknown CRC:" << crc;
            stepRefusal = reasonText(NotSentReason::UnknownCue);
            return QStringLiteral("PLAY_TRACK (CRC=%1) → Unknown Cue").arg(crc);
        }
        // A GO without the selection would fire whatever cue stands at QLab's
        // playhead: it goes out once QLab says it selected this one.
        if (qlabInterface->selectThenGoWaiting()) {
            // m_waitingGo has room for one press, so a second PLAY_TRACK is refused while a GO
            // waits; parking it would overwrite the first press, which then would never end.
            stepRefusal = QString::fromLatin1(QlabInterface::kSelectStillWaiting);
            return QStringLiteral("PLAY_TRACK (CRC=%1) → Select Cue ID %2 not sent: %3")
                .arg(crc)
                .arg(id, stepRefusal);
        }
        stepGoToken = qlabInterface->selectThenGo(id);
        if (!stepGoToken) {
            // Keeps the caller from replacing the text below, which names the cue, with its
            // general "not sent" line.
            refusalTold = true;
            qCWarning(catQlabBridge) << "PLAY_TRACK: selecting cue" << id << "was refused - GO not sent";
            return QStringLiteral("PLAY_TRACK (CRC=%1) → Select Cue ID %2 refused, no GO").arg(crc).arg(id);
        }
        return QStringLiteral("PLAY_TRACK (CRC=%1) → Select Cue ID %2").arg(crc).arg(id);
    }
    case KalderEnums::FROM_KALDER_PLAY_TRANSPORT:
        qlabInterface->sendGo();
        return QStringLiteral("PLAY_TRANSPORT → GO");
    case KalderEnums::FROM_KALDER_STOP:
        qlabInterface->sendStop();
        return QStringLiteral("STOP → STOP");
    case KalderEnums::FROM_KALDER_PAUSE:
        qlabInterface->sendPause();
        return QStringLiteral("PAUSE → PAUSE");
    case KalderEnums::FROM_KALDER_PANIC:
        qlabInterface->sendPanic();
        return QStringLiteral("PANIC → PANIC");
    case KalderEnums::FROM_KALDER_REFRESH:
        qlabInterface->requestCueLists();
        qlabInterface->requestSelectedCue();
        return QStringLiteral("REFRESH → Request Cue Lists + Selected Cue");
    case KalderEnums::FROM_KALDER_GOTO_NEXT_CUE_LIST:
        return translateCueListJump(true);
    case KalderEnums::FROM_KALDER_GOTO_PREV_CUE_LIST:
        return translateCueListJump(false);
    // Both directions share the code after the switch, which tells them apart by next.
    case KalderEnums::FROM_KALDER_GOTO_NEXT:
    case KalderEnums::FROM_KALDER_GOTO_PREV:
        break;
    default:
        return {};
    }

    const bool next = command == KalderEnums::FROM_KALDER_GOTO_NEXT;
    const QString name = next ? QStringLiteral("GOTO_NEXT") : QStringLiteral("GOTO_PREV");
    // One command can move several cues: the accelerator sets the count from the direction and the
    // time of the command.
    const int steps = encoderAccelerator.computeStepCount(
        next ? EncoderAccelerator::DIRECTION_NEXT : EncoderAccelerator::DIRECTION_PREVIOUS, nowMs);
    // With handleCueLists on, the target is worked out in our copy of the tree and selected by its
    // id. If that is off, or the current cue is not a direct child of a cue list, control falls
    // through to QLab's own playhead commands at the end.
    if (handleCueLists && cueStateManager) {
        const QString current = resolveCurrentCueId(params);
        const QLabCueList& tree = cueStateManager->getCueList();
        // Looks only at the direct children of each cue list. For a cue inside a group it returns
        // null, index stays -1 and QLab does the stepping.
        const QLabCue* list = tree.getCueListContaining(current);
        qsizetype index = -1;
        if (list && !list->children.isEmpty()) {
            for (qsizetype i = 0; i < list->children.size() && index < 0; ++i)
                if (list->children.at(i).uniqueID == current)
                    index = i;
        }
        if (index >= 0) {
            // From index 3 with 4 steps forward the target is 7. In a list of 10 that cue is
            // selected; in a list of 6 it lies past the end and the move crosses into the next cue
            // list.
            const qsizetype target = next ? index + steps : index - steps;
            if (target >= 0 && target < list->children.size()) {
                const QString id = list->children.at(target).uniqueID;
                if (!selectCue(id))
                    return QStringLiteral("%1 → Select %2 refused").arg(name, id);
                return QStringLiteral("%1 → Select %2 (index %3 → %4)").arg(name, id).arg(index).arg(target);
            }
            const QLabCue* other = tree.getAdjacentCueList(list->uniqueID, next ? 1 : -1);
            if (!other || other->children.isEmpty()) {
                // Makes the press end as not sent, although the text returned here is not empty.
                stepRefusal = kNoCueToGoTo;
                return next ? QStringLiteral("GOTO_NEXT → Absorbed (no next list or empty)")
                            : QStringLiteral("GOTO_PREV → Absorbed (no prev list or empty)");
            }
            const bool last = !next && prevCueListLanding == kLandOnLastCue;
            // Steps left over after the edge are not counted on into the other list: the move
            // lands on its first cue, or on its last when going back with kLandOnLastCue. The list
            // was tested for children above, as first() and last() need one.
            const QString id = last ? other->children.last().uniqueID : other->children.first().uniqueID;
            if (!selectCue(id))
                return QStringLiteral("%1 → Select %2 refused").arg(name, id);
            return next ? QStringLiteral("GOTO_NEXT → Cross-boundary to next Cue List")
                        : QStringLiteral("GOTO_PREV → Cross-boundary to prev Cue List");
        }
    }
    // QLab's playhead moves one cue per message, so three steps send three messages.
    for (int i = 0; i < steps; ++i)
        next ? qlabInterface->sendPlayheadNext() : qlabInterface->sendPlayheadPrevious();
    return next ? QStringLiteral("GOTO_NEXT → Playhead Next ×%1").arg(steps)
                : QStringLiteral("GOTO_PREV → Playhead Previous ×%1").arg(steps);
}

// Jumps from the cue list that holds the playhead cue, at any depth, to the first cue of the next
// list or the last cue of the previous one. prevCueListLanding has no say here.
QString KalderQlabBridge::translateCueListJump(bool next)
{
    const QString current = cueStateManager ? cueStateManager->getPlayheadCueId() : QString();
    const QLabCue* list = cueStateManager ? cueStateManager->getAdjacentCueList(current, next) : nullptr;
    if (!list || list->children.isEmpty()) {
        stepRefusal = kNoCueToGoTo;
        return next ? QStringLiteral("GOTO_NEXT_CUE_LIST → no adjacent Cue List")
                    : QStringLiteral("GOTO_PREV_CUE_LIST → no adjacent Cue List");
    }
    // Sent straight to the interface and not through selectCue, so our playhead stays put here and
    // follows once QLab reports the new position.
    qlabInterface->selectCueByCueID(next ? list->children.first().uniqueID : list->children.last().uniqueID);
    return (next ? QStringLiteral("GOTO_NEXT_CUE_LIST → Select first cue of ")
                 : QStringLiteral("GOTO_PREV_CUE_LIST → Select last cue of "))
        + QLatin1Char('"') + list->name + QLatin1Char('"');
}

// Picks the cue a step starts from: the one the unit names by its token if that is known here,
// else the cue at our playhead. Empty when neither exists.
QString KalderQlabBridge::resolveCurrentCueId(const QVariantList& params) const
{
    if (params.size() > 1 && cueStateManager) {
        const uint crc = params.at(1).toUInt();
        // 0 is what toUInt gives for a value that is no number and what calculateCRC32 gives for
        // an empty id, so it names no cue.
        if (crc != 0) {
            const QString id = cueStateManager->findCueIdByCrc32(crc);
            if (!id.isEmpty())
                return id;
        }
    }
    return cueStateManager ? cueStateManager->getPlayheadCueId() : QString();
}

// Selects a cue in QLab and moves our own playhead along with it. It uses cueStateManager
// untested: translateStep calls it only inside the branch that has checked it.
bool KalderQlabBridge::selectCue(const QString& uniqueID)
{
    // A refused selection leaves QLab's playhead where it was, and so ours; the
    // step's text says so.
    if (!qlabInterface->selectCueByCueID(uniqueID)) {
        refusalTold = true;
        return false;
    }
    // Moved at once, without waiting for QLab's answer, so that a quick second GOTO_NEXT counts
    // from the new cue and not from the old one.
    cueStateManager->setPlayheadCueId(uniqueID);
    // The playheadChanged this causes arrives while the translation runs, when
    // the handlers are closed; the selected display follows here instead, so
    // QLab's confirmation of the same cue (which changes nothing) is not needed.
    if (translatingToDAW && dawToKalderEnabled && selectedCueId != uniqueID)
        applyPlayhead(uniqueID);
    return true;
}
