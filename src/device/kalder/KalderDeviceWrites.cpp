// KalderDevice: the bootloader request and restart, and the configuration,
// pad and setlist writes.

#include "device/kalder/KalderDevice.h"

#include "device/kalder/KalderBootloader.h"
#include "device/kalder/KalderWritePlan.h"

#include "device/protocol/CommandSequencer.h"
#include "logging/TrafficLog.h"

#include <QLoggingCategory>

namespace {
// Defined again under the same category name as in the device's other source, so one logging rule
// covers both.
Q_LOGGING_CATEGORY(lcKalder, "device.kalder")

namespace Plan = KalderWritePlan;
} // namespace

// ---------------------------------------------------------------------------
// Bootloader and restart

void KalderDevice::enterDfuMode()
{
    // The bootloader request bypasses the engine and its gates, exactly as stored.
    emit dataReady(KalderBootloader::kDfuEntrySysEx);
    // This second request does go through the engine. No callback is passed, so its outcome is not
    // followed and the log line below says no more than that the mode was requested.
    writeCommand(QStringLiteral("DFU_MODE"), KalderBootloader::kDfuConfirmationValues, {});
    qCInfo(lcKalder) << "DFU mode requested";
}

// The outcome is not followed here either: the method returns once the request has been handed
// over, and nothing is signalled.
void KalderDevice::reboot()
{
    writeCommand(QStringLiteral("REBOOT"), {}, {});
    qCInfo(lcKalder) << "Reboot requested";
}

// ---------------------------------------------------------------------------
// One write request whose outcome always arrives, once

void KalderDevice::sendWrite(
    const QString& command, const QList<QVariant>& values, std::function<void(bool)> done)
{
    // Shared between the callback and the check after the call, so that done runs once even if
    // writeCommand calls back and then also returns false.
    auto ran = std::make_shared<bool>(false);
    const quint64 generation = m_writeGeneration;
    const bool sent
        = writeCommand(command, values, [this, ran, done, generation](bool ok, const QList<QVariant>&) {
              // abandonRunsOnLinkLoss raises the generation and reports the open writes itself. An
              // answer that turns up later belongs to a run that has ended and must not advance a
              // new one.
              if (*ran || generation != m_writeGeneration)
                  return;
              *ran = true;
              done(ok);
          });
    // Without an engine nothing would ever answer: a run waiting on it would
    // block every later write of its kind.
    if (!sent && !*ran) {
        *ran = true;
        // This runs done before sendWrite has returned, so callers must set up their state first
        // and must not rely on it being unchanged afterwards.
        done(false);
    }
}

// ---------------------------------------------------------------------------
// Configuration

void KalderDevice::doWriteConfiguration(const QVariantMap& configuration)
{
    qCInfo(lcKalder) << "Writing configuration to device from main thread data";
    writeConfiguration(configuration);
}

// Sends all parameters in one request. Several such writes may be open together, which is why they
// are counted and not guarded by a flag as the pad and setlist runs are.
void KalderDevice::writeConfiguration(const QVariantMap& configuration)
{
    const QList<QVariant> values = Plan::configurationValues(configuration);
    // Raised before sending, because sendWrite may report a failure before it returns and the
    // callback lowers the count.
    ++m_configWritesOutstanding;
    sendWrite(QStringLiteral("PARAMETERS"), values, [this, values](bool ok) {
        --m_configWritesOutstanding;
        if (ok) {
            qCDebug(lcKalder) << "Configuration saved";
            // The unit holds what it confirmed: a snapshot or a parameter read of
            // the mirrors must not bring back the values from before the write.
            handleParameters(values, false);
            emit configurationWriteAcknowledged();
            return;
        }
        const QString reason = QStringLiteral("The unit did not confirm the new configuration.");
        qCWarning(lcKalder).noquote() << "Configuration write failed:" << reason;
        // The mirrors are left alone on failure, so they go on showing what was last read or
        // confirmed.
        emit configurationWriteFailed(reason);
    });
    qCDebug(lcKalder) << "Sent configuration" << values;
}

// ---------------------------------------------------------------------------
// Pads

void KalderDevice::doWritePads(const QVariantMap& pads)
{
    qCInfo(lcKalder) << "Writing" << pads.size() << "pad configurations to device";
    if (m_padWriteRunning) {
        // The newest edit wins; a run never shares its queue with another.
        qCInfo(lcKalder) << "Pad write already running - this one follows when it ends";
        // There is one waiting place. With a run under way and two more edits coming in, the
        // second replaces the first and only it is written afterwards.
        m_pendingPadWrite = pads;
        return;
    }
    m_padWriteQueue = Plan::padWriteQueue(pads);
    // If no entry of the map yields a pad to write, the method ends without starting a run and
    // without a signal.
    if (m_padWriteQueue.isEmpty()) {
        qCWarning(lcKalder) << "No valid button configurations to write";
        return;
    }
    // Raised before the first request, since its callback may come before writeNextPad returns and
    // goes on with the queue and the index.
    m_padWriteRunning = true;
    m_padWriteFailures.clear();
    m_padWriteIndex = 0;
    writeNextPad();
}

// One step of the pad run. Each outcome, good or bad, moves on to the next queue entry; behind the
// last one the run either reports its failures or asks the unit to save.
void KalderDevice::writeNextPad()
{
    if (m_padWriteIndex < m_padWriteQueue.size()) {
        // Position in the queue and pad number are different things: a queue with pads 3 and 7 has
        // the positions 0 and 1. Failures are collected by pad number, because that is what the
        // listener needs.
        const int index = m_padWriteQueue.at(m_padWriteIndex).first;
        qCDebug(lcTrafficRecords) << "Writing button" << index << "(" << m_padWriteIndex + 1 << "of"
                          << m_padWriteQueue.size() << ")";
        writePads(index, m_padWriteQueue.at(m_padWriteIndex).second, [this, index](bool ok) {
            if (ok) {
                qCDebug(lcTrafficRecords) << "Button" << index << "ACK received, proceeding to next";
            } else {
                qCWarning(lcKalder) << "Button" << index << "write failed, but proceeding anyway";
                // The run continues after a failure, so the report at the end names all pads that
                // failed and not just the first.
                m_padWriteFailures.append(index);
            }
            ++m_padWriteIndex;
            writeNextPad();
        });
        return;
    }
    if (!m_padWriteFailures.isEmpty()) {
        // Storing now would make the unit keep a mix while the editor believes all went over.
        qCWarning(lcKalder) << "Pad write failed for" << m_padWriteFailures.size() << "of"
                            << m_padWriteQueue.size() << "pads:" << m_padWriteFailures
                            << "- not saving them on the unit";
        // The signal gets a copy. A listener may start the next pad write directly from it, and
        // that write clears m_padWriteFailures.
        const QList<int> failed = m_padWriteFailures;
        m_padWriteQueue.clear();
        finishPadWrite();
        // The second argument is false for writes the unit did not confirm and true where
        // abandonRunsOnLinkLoss reports a lost connection.
        emit padsWriteFailed(failed, false);
        return;
    }
    qCInfo(lcKalder) << "All pad configurations sent successfully";
    // The pad numbers are collected before the queue is cleared, in case the save fails and all of
    // them have to be reported.
    QList<int> written;
    for (const Plan::PadEntry& entry : std::as_const(m_padWriteQueue))
        written.append(entry.first);
    QList<UnitText::Change> changes;
    // Builds the pads as the unit holds them and lists the names that had to change on the way, so
    // that a listener can be told about both.
    const QVariantMap held = Plan::heldPads(m_padWriteQueue, &changes);
    m_padWriteQueue.clear();
    // m_padWriteRunning stays raised until the save is answered, so no other pad write or setlist
    // erase can get in between the last pad and the save.
    saveButtonConfigs(written, held,
        UnitText::describe(
            changes, QStringLiteral("%1 pad names changed on their way to the unit").arg(changes.size())));
}

// Writes one pad and reports through completion, which may be empty. The log line reads the
// entries at 1 and 2, so padValues has to return at least three values.
void KalderDevice::writePads(int index, const QVariantMap& pad, std::function<void(bool)> completion)
{
    const QList<QVariant> values = Plan::padValues(index, pad);
    // One short line a pad: a write of the whole unit sends every pad, and
    // each pad's MIDI maps are in its [TX] frames already.
    qCDebug(lcTrafficRecords) << "Writing button" << index << "config:"
                      << "name=" << values.at(1).toString() << "ledColor=" << values.at(2).toInt() << "-"
                      << values.size() << "fields";
    sendWrite(QStringLiteral("BUTTON"), values, [index, completion](bool ok) {
        if (ok)
            qCDebug(lcTrafficRecords) << "Button" << index << "config saved successfully";
        else
            qCWarning(lcKalder) << "Failed to save button" << index << "config";
        if (completion)
            completion(ok);
    });
}

// Asks the unit to store the pads sent before. If that fails, every pad of the run is reported as
// failed, although the unit acknowledged each of them.
void KalderDevice::saveButtonConfigs(
    const QList<int>& written, const QVariantMap& heldPads, const QString& namesMessage)
{
    sendWrite(QStringLiteral("BUTTON_SAVE"), {}, [this, written, heldPads, namesMessage](bool ok) {
        // The run is closed before the signals go out. Anything that was waiting is only posted to
        // the event loop, so listeners hear the result of this run before the next one begins.
        finishPadWrite();
        if (ok) {
            qCInfo(lcKalder) << "Button configs saved to device";
            if (!namesMessage.isEmpty()) {
                qCInfo(lcKalder).noquote() << namesMessage;
                emit namesHeldOtherwise(namesMessage);
            }
            emit padsWriteAcknowledged(heldPads);
            return;
        }
        qCWarning(lcKalder) << "Failed to save button configs to device";
        emit padsWriteFailed(written, false);
    });
}

// Ends a pad run and starts at most one waiting write. A waiting pad write goes first; setlists
// held back behind the pads stay where they are until that run has ended as well.
void KalderDevice::finishPadWrite()
{
    m_padWriteRunning = false;
    if (m_pendingPadWrite) {
        // The exchange empties the slot as it takes the value, so the write cannot be started a
        // second time.
        const QVariantMap next = *std::exchange(m_pendingPadWrite, std::nullopt);
        QMetaObject::invokeMethod(
            this, [this, next] { doWritePads(next); }, Qt::QueuedConnection);
    } else if (m_setlistWriteBehindPads) {
        // Cleared before the posted call runs, because writeSetlist treats a filled slot as a
        // write under way and would park its own data again.
        const QVariantMap next = *std::exchange(m_setlistWriteBehindPads, std::nullopt);
        QMetaObject::invokeMethod(
            this, [this, next] { writeSetlist(next); }, Qt::QueuedConnection);
    }
}

// ---------------------------------------------------------------------------
// Setlists

void KalderDevice::doWriteSetlist(const QVariantMap& setlistData)
{
    writeSetlist(setlistData);
}

// Starts a setlist write or puts it aside. The order of the checks matters: first a run already
// under way, then a pad run, then the data and the link, and only after that is anything sent.
void KalderDevice::writeSetlist(const QVariantMap& setlistData)
{
    qCInfo(lcKalder) << "Starting setlist write sequence";
    if (m_setlistWriteRunning || m_setlistWriteBehindPads) {
        qCInfo(lcKalder) << "Setlist write already running - this one follows when it ends";
        // One waiting place here too, so a newer edit replaces an older one. Setlists that wait
        // behind the pads count as a run under way; newer data goes into this slot and follows
        // them.
        m_pendingSetlistWrite = setlistData;
        return;
    }
    // A Send writes the pads first: the erase waits for them, so a link lost
    // while pads are written leaves the unit's setlists as they were.
    if (m_padWriteRunning) {
        qCInfo(lcKalder) << "Pads are being written - the setlists follow when they end";
        m_setlistWriteBehindPads = setlistData;
        return;
    }
    // Nothing is erased before the whole write is known to fit the unit and the
    // link is up: an erase followed by a refused write would lose the unit's setlists.
    QStringList errors;
    if (!Plan::checkSetlistData(setlistData, &errors)) {
        const QString reason
            = QStringLiteral("The setlists were not written (the unit's setlists are unchanged): %1")
                  .arg(errors.join(QStringLiteral("; ")));
        qCWarning(lcKalder).noquote() << reason;
        // The second argument tells the listener that the unit's own setlists are untouched, which
        // holds for every exit before the erase is sent.
        emit setlistWriteFailed(reason, true);
        return;
    }
    if (!protocol() || !isAuthenticated()) {
        const QString reason = QStringLiteral(
            "The setlists were not written: the unit is not connected (its setlists are unchanged).");
        qCWarning(lcKalder).noquote() << reason;
        emit setlistWriteFailed(reason, true);
        return;
    }
    // The whole sequence is laid out before the first request goes out. Step 0 is the erase, which
    // sendNextSetlistStep relies on.
    m_setlistWriteRequests = Plan::setlistWriteRequests(setlistData);
    QList<UnitText::Change> changes;
    // Worked out now while the data is at hand, and passed on by endSetlistWrite once the unit has
    // confirmed every step.
    m_setlistWriteHeld = Plan::heldSetlists(setlistData, &changes);
    m_setlistWriteNamesMessage = UnitText::describe(changes,
        QStringLiteral("%1 setlist and track names changed on their way to the unit").arg(changes.size()));
    // The step is the position in the request list. The index counts acknowledged SETLIST_INFO
    // requests and serves the failure text alone: with two acknowledged, it names setlist 3.
    m_setlistWriteStep = 0;
    m_setlistWriteIndex = 0;
    m_setlistWriteRunning = true;
    m_setlistStepFailures = 0;
    qCInfo(lcKalder) << "Erasing all setlists";
    sendNextSetlistStep();
}

// Sends the request at m_setlistWriteStep and moves on only when it is acknowledged, so the
// requests reach the unit strictly one after another.
void KalderDevice::sendNextSetlistStep()
{
    const Plan::Request& request = m_setlistWriteRequests.at(m_setlistWriteStep);
    qCDebug(lcTrafficRecords) << "Sending" << request.command << request.values;
    sendWrite(request.command, request.values, [this](bool ok) {
        const QString command = m_setlistWriteRequests.at(m_setlistWriteStep).command;
        // The erase is not retried. Nothing else has been sent at this point, so the run can end
        // with the old setlists reported as unchanged.
        if (!ok && m_setlistWriteStep == 0) {
            qCWarning(lcKalder) << "Failed to erase all setlists";
            endSetlistWrite(false,
                QStringLiteral(
                    "The unit did not erase its setlists; they are unchanged and nothing was written."),
                true);
            return;
        }
        if (!ok) {
            qCWarning(lcKalder) << "Failed to send" << command;
            // The step has not moved, so calling this method again repeats the very request that
            // failed.
            retrySetlistStep([this] { sendNextSetlistStep(); });
            return;
        }
        qCDebug(lcTrafficRecords) << command << "acknowledged";
        // Each step has its own allowance of retries; failures do not add up over the whole run.
        m_setlistStepFailures = 0;
        if (command == QLatin1String("SETLIST_INFO"))
            ++m_setlistWriteIndex;
        if (++m_setlistWriteStep < m_setlistWriteRequests.size()) {
            sendNextSetlistStep();
            return;
        }
        qCInfo(lcKalder) << "All setlists saved to device successfully";
        // Safe for the comparison above only because command is a copy and not a reference into
        // this list.
        m_setlistWriteRequests.clear();
        endSetlistWrite(true, {});
    });
}

void KalderDevice::retrySetlistStep(const std::function<void()>& step)
{
    // After the erase the unit holds only part of the setlists: try again before
    // giving up, and then say so loudly.
    if (m_setlistStepFailures++ < kSetlistWriteRetries && isAuthenticated()) {
        // The counter has been raised already: after the first failure it is 1 and the line says
        // attempt 2, the original request being the first.
        qCWarning(lcKalder) << "Retrying setlist write step (attempt" << m_setlistStepFailures + 1 << ")";
        step();
        return;
    }
    // Reached when the retries are used up or the unit is no longer authenticated, since repeating
    // a request without a link would gain nothing.
    const QString reason
        = QStringLiteral("The unit's setlists were erased, but writing the new setlists failed at "
                         "setlist %1. The unit now holds only part of them: write the setlists again.")
              .arg(m_setlistWriteIndex + 1);
    qCCritical(lcKalder).noquote() << reason;
    endSetlistWrite(false, reason);
}

// Common end of every setlist run that was started. It reports the result and then lets the
// waiting write follow.
void KalderDevice::endSetlistWrite(bool succeeded, const QString& failure, bool unchanged)
{
    // Lowered before the signals, so a listener may begin a new write from them without being told
    // that one is already running.
    m_setlistWriteRunning = false;
    // Both texts and data are moved out of the members first; a new run started by a listener can
    // then fill them without disturbing this report.
    const QVariantMap held = std::exchange(m_setlistWriteHeld, {});
    const QString namesMessage = std::exchange(m_setlistWriteNamesMessage, {});
    if (succeeded && !namesMessage.isEmpty()) {
        qCInfo(lcKalder).noquote() << namesMessage;
        emit namesHeldOtherwise(namesMessage);
    }
    if (succeeded)
        emit setlistWriteCompleted(held);
    else
        emit setlistWriteFailed(failure, unchanged);
    if (m_pendingSetlistWrite) {
        const QVariantMap next = *std::exchange(m_pendingSetlistWrite, std::nullopt);
        QMetaObject::invokeMethod(
            this, [this, next] { writeSetlist(next); }, Qt::QueuedConnection);
    }
}

// ---------------------------------------------------------------------------
// The link dropped: the engine has thrown away every open request without an
// answer, so every run waiting on one ends here, reported, and the device can
// read and write again once the unit is back.

void KalderDevice::abandonRunsOnLinkLoss()
{
    // A read driven by the sequencer is left to the sequenceCompleted handler, which has its own
    // wording for a lost connection. The generation test excludes a sequencer whose read has been
    // replaced by a standalone one.
    const bool sequencerRuns = m_readAllSequencer
        && m_readAllSequencer->state() != CommandSequencer::State::Idle
        && m_sequencerGeneration == m_readGeneration;
    if (m_readAllInProgress && !sequencerRuns) {
        if (m_isRequestingButtons)
            qCDebug(lcKalder) << "Cancelling button request sequence due to device disconnection";
        // Raised before the read is ended, so an answer still on its way to a sendRead callback no
        // longer moves the walk.
        ++m_readGeneration;
        finishRead(false, QStringLiteral("the connection to the unit was lost"));
    }
    const bool writing = m_padWriteRunning || m_setlistWriteRunning || m_configWritesOutstanding > 0;
    // The waiting slots are filled only while a run is active or held back by one, so without a
    // running write there is nothing more to report here.
    if (!writing)
        return;
    // From here on the callbacks of sendWrite ignore late answers. That has to come first, because
    // the runs are reported below and would otherwise be reported again.
    ++m_writeGeneration;
    if (m_configWritesOutstanding > 0) {
        // However many configuration writes were open, listeners get a single failure signal for
        // them.
        m_configWritesOutstanding = 0;
        const QString reason = QStringLiteral(
            "The connection to the unit was lost before it confirmed the new configuration.");
        qCWarning(lcKalder).noquote() << "Configuration write failed:" << reason;
        emit configurationWriteFailed(reason);
    }
    if (m_padWriteRunning) {
        // Pads that failed earlier are joined by those from the current position on, which were
        // not confirmed. With pads 3, 5, 8 and 9 queued, 5 failed and the position at 2, the list
        // is 5, 8, 9.
        QList<int> unconfirmed = m_padWriteFailures;
        for (int i = m_padWriteIndex; i < m_padWriteQueue.size(); ++i)
            unconfirmed.append(m_padWriteQueue.at(i).first);
        m_padWriteQueue.clear();
        qCWarning(lcKalder) << "Pad write interrupted by the disconnection; unconfirmed pads:" << unconfirmed;
        // The flag is lowered directly instead of through finishPadWrite, which would start the
        // waiting writes on a dead link. They are taken out of their slots and reported below.
        m_padWriteRunning = false;
        emit padsWriteFailed(unconfirmed, true);
    }
    // A write that waited for the run to end was never sent: the editor must hear of it too.
    if (m_pendingPadWrite) {
        QList<int> unsent;
        // The waiting map goes through padWriteQueue just to get its pad numbers, so entries that
        // would not have been written are not reported as lost.
        for (const Plan::PadEntry& entry : Plan::padWriteQueue(*std::exchange(m_pendingPadWrite, std::nullopt)))
            unsent.append(entry.first);
        if (!unsent.isEmpty()) {
            qCWarning(lcKalder) << "Queued pad write dropped by the disconnection; pads not written:" << unsent;
            emit padsWriteFailed(unsent, true);
        }
    }
    // Remembered and cleared before endSetlistWrite is called, because that method would post a
    // waiting setlist write. The flag keeps the loss known for the last report.
    const bool setlistQueued = m_pendingSetlistWrite.has_value();
    m_pendingSetlistWrite.reset();
    if (std::exchange(m_setlistWriteBehindPads, std::nullopt)) {
        const QString reason = QStringLiteral("The connection to the unit was lost while its pads were being "
                                              "written, before its setlists: they are unchanged. Send them "
                                              "again once it is back.");
        qCWarning(lcKalder).noquote() << reason;
        emit setlistWriteFailed(reason, true);
    }
    if (m_setlistWriteRunning) {
        const QString reason
            = QStringLiteral("The connection to the unit was lost while its setlists were being "
                             "written. Write the setlists again once it is back.");
        qCCritical(lcKalder).noquote() << reason;
        // Goes through the normal end of a run, so the held data and the names message are cleared
        // as well.
        endSetlistWrite(false, reason);
    }
    if (setlistQueued) {
        const QString reason = QStringLiteral("The connection to the unit was lost before the queued "
                                              "setlists were written. Write them again once it is back.");
        qCWarning(lcKalder).noquote() << reason;
        // Reported last and apart from the interrupted run, since this data was never sent and
        // concerns a different edit.
        emit setlistWriteFailed(reason, true);
    }
}
