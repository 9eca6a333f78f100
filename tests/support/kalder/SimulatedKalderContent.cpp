/*
 * Answers the host's configuration reads and writes from a KalderDataModel held in memory, and
 * applies the faults a test has injected. The constructor hooks answer() into the unit for eight
 * commands; a request passes the check for a held answer there, then takeFault(), then read() or
 * write() by message type. An answer that is returned leaves through the unit, while one with
 * another sequence number or cut frames leaves through sendStale(). Setlists arrive over several
 * writes: SETLIST_TRACK fills a temporary setlist, and the SETLIST_INFO that follows moves it into
 * the model.
 */
#include "support/kalder/SimulatedKalderContent.h"

#include <QMetaObject>

#include <utility>

using namespace SimKalderWire;
using Answer = SimulatedKalder::Answer;
using Received = SimulatedKalder::Received;

namespace {
constexpr int kSevenBits = 0x7F;

// A missing field reads as 0, so a short write zeroes the remaining values instead of failing.
qint64 number(const Received& rx, int i)
{
    return i < rx.fields.size() ? SimulatedKalder::fieldNumber(rx.fields.at(i)) : 0;
}
QString text(const Received& rx, int i)
{
    return i < rx.fields.size() ? QString::fromUtf8(rx.fields.at(i)) : QString();
}
Field str(const QString& s)
{
    return Field::str(s.toUtf8());
}

// takeMessage() reads these five fields in the same order, so the two must change together.
void appendMessage(QList<Field>& out, const MidiMessage* m)
{
    out << Field::num(m->note()) << Field::num(m->value()) << Field::num(m->channel()) << Field::num(m->cc())
        << Field::num(m->active() ? 1 : 0);
}

void takeMessage(const Received& rx, int first, MidiMessage* m)
{
    m->setNote(int(number(rx, first)));
    m->setValue(int(number(rx, first + 1)));
    m->setChannel(int(number(rx, first + 2)));
    m->setCc(KalderDataEnums::MidiCCType(number(rx, first + 3)));
    m->setActive(number(rx, first + 4) != 0);
}
} // namespace

SimulatedKalderContent::SimulatedKalderContent(SimulatedKalder* unit)
    : QObject(unit)
    , m_unit(unit)
    , m_model(new KalderDataModel(this))
{
    // The handlers capture this object, so it must exist for as long as the unit hands out these
    // commands.
    for (quint8 command : { kSetlistInfo, kSetlistEraseAll, kSetlistTrack, kSetlistSave, kParameters, kButton,
             kButtonNumber, kButtonSave }) {
        m_unit->setHandler(command, [this](const Received& rx) { return answer(rx); });
    }
}

// Pad values come from the index with different divisors, so pads that agree in one field still
// differ in another. Pad 130 gets trigger note 2 and channel 2 like pad 2, but value 1 instead of
// 2.
void SimulatedKalderContent::fillDistinct(const QList<int>& tracksPerSetlist)
{
    DeviceConfiguration* c = m_model->config();
    c->setTheme(1);
    c->setBrightness(73);
    c->setAltDisplay(KalderDataEnums::AltDisplay(1));
    c->setKalmode(KalderDataEnums::trackMode_qlab);
    c->setMidiInActive(true);
    c->setShowTrackNumber(true);
    c->setErrorOnDuplicate(false);
    c->setBankLockNumber(2);
    c->setBankIndex(1);
    c->setBankLock(true);
    c->setLoopCreate({ QVariantList { 1, 2, 3 }, QVariantList { 5, 6, 7 }, QVariantList { 8, 16, 32 },
        QVariantList { 64, 100, 127 } });
    c->setLoopOnBeat(true);
    for (KalderButton* b : m_model->buttons()->buttons()) {
        const int i = b->index();
        b->setName(QStringLiteral("B%1").arg(i));
        b->setLedColor(KalderDataEnums::Color(i % (KalderButton::MaxLedColor + 1)));
        b->midiTrigger()->setNote(i % 128);
        b->midiTrigger()->setChannel(i % 16);
        b->midiTrigger()->setValue(i % 129);
        b->midiTrigger()->setActive(i % 2);
        for (int k = 0; k < KalderButton::NoteCount; ++k) {
            b->midiNotes().at(k)->setNote((i + k) % 128);
            b->midiNotes().at(k)->setCc(KalderDataEnums::CC);
        }
        b->btnEvent()->setShortPress(KalderDataEnums::ButtonModeEvent(i % 4));
    }
    SetlistDatabase* db = m_model->setlists();
    // Clearing first makes a second call replace the setlists. Sizes {2, 0} give Set 0 with Song
    // 0.0 and Song 0.1, then an empty Set 1.
    db->clearSetlists();
    for (int s = 0; s < tracksPerSetlist.size(); ++s) {
        KalderSetlist* setlist
            = db->createSetlist(QStringLiteral("Set %1").arg(s), s % (KalderSetlist::MaxType + 1));
        for (int t = 0; t < tracksPerSetlist.at(s); ++t) {
            auto* track = new KalderTrack(setlist);
            track->setName(QStringLiteral("Song %1.%2").arg(s).arg(t));
            track->setKey(QStringLiteral("C#m"));
            track->setLength(60 + t);
            track->setBpm(80 + t);
            track->setMidiNote(t % 128);
            setlist->addTrack(track);
        }
        db->addSetlist(setlist);
    }
}

void SimulatedKalderContent::factoryReset()
{
    if (!m_model->loadFromJson(KalderDataModel::DefaultDocumentPath))
        qFatal("the default configuration could not be read");
    // The half-received setlist is not in the model; left alone, its tracks would turn up in the
    // next SETLIST_INFO.
    delete m_pendingSetlist;
    m_pendingSetlist = nullptr;
}

void SimulatedKalderContent::injectFault(quint8 command, Fault fault, int count, int skip)
{
    m_faults[command].append({ fault, skip, count });
}

void SimulatedKalderContent::clearFaults()
{
    m_faults.clear();
}

// With count 2 and skip 1, the first request only lowers skip to 0, the second and third are hit,
// and the fourth passes.
std::optional<SimulatedKalderContent::Fault> SimulatedKalderContent::takeFault(quint8 command)
{
    auto it = m_faults.find(command);
    if (it == m_faults.end())
        return std::nullopt;
    std::optional<Fault> hit;
    // The loop goes on after a hit so that later entries still count this request off their skip;
    // a second ready entry keeps its count for a later request.
    for (Injected& injected : *it) {
        if (injected.skip > 0) {
            --injected.skip;
        } else if (injected.count > 0 && !hit) {
            --injected.count;
            hit = injected.fault;
        }
    }
    return hit;
}

std::optional<Answer> SimulatedKalderContent::answer(const Received& rx)
{
    const int port = rx.port;
    const quint8 previousSeq = m_lastSeq[port];
    m_lastSeq[port] = rx.frame.seq;
    // The new request is neither read nor applied here, and it uses up no fault because
    // takeFault() comes later.
    if (m_late[port] && m_late[port]->command == rx.frame.command && m_late[port]->seq == rx.frame.seq) {
        const HeldAnswer late = *std::exchange(m_late[port], std::nullopt);
        Received old = rx;
        old.frame.messageType = late.messageType;
        sendStale(old, late.answer);
        return std::nullopt;
    }
    const std::optional<Fault> fault = takeFault(rx.frame.command);
    // A silenced write changes nothing in the model, whereas LATE, GARBLED and STALE_SEQUENCE act
    // after write() has applied the request.
    if (fault == Fault::NO_ANSWER)
        return std::nullopt;
    const bool isRead = rx.frame.messageType == RequestWithReply;
    // On a write this fault is used up without effect.
    if (fault == Fault::WRONG_INDEX && isRead)
        return read(neighbourOf(rx));
    std::optional<Answer> out = isRead ? read(rx) : write(rx);
    if (out && fault == Fault::LATE) {
        // Each port has one slot, so another LATE answer replaces the one still held.
        m_late[port] = HeldAnswer { rx.frame.command, rx.frame.seq, rx.frame.messageType, *out };
        return std::nullopt;
    }
    if (out && fault == Fault::GARBLED) {
        sendStale(rx, *out, true);
        return std::nullopt;
    }
    // An unanswered request, such as a BUTTON read for an unknown pad, stays silent even under
    // BARE_ACK.
    if (!out)
        return out;
    if (fault == Fault::BARE_ACK)
        return Answer { true, {} };
    if (fault == Fault::STALE_SEQUENCE) {
        Received stale = rx;
        // If the host repeats a number, the previous one equals the current one and would not be
        // stale, so the number before it is used. The mask keeps it in seven bits: 0 - 1 becomes
        // 127.
        stale.frame.seq = previousSeq != rx.frame.seq ? previousSeq : quint8((rx.frame.seq - 1) & kSevenBits);
        sendStale(stale, *out);
        return std::nullopt;
    }
    return out;
}

void SimulatedKalderContent::sendStale(const Received& rx, const Answer& answer, bool cutEnd)
{
    const quint8 command = answer.ack ? SimulatedKalder::kAck : rx.frame.command;
    QList<QByteArray> frames = buildFrames(m_unit->identity().deviceId, rx.frame.seq,
        rx.frame.messageType, command, encodeFields(answer.fields));
    if (cutEnd) {
        for (QByteArray& frame : frames)
            frame.chop(1);
    }
    const int port = rx.port;
    // Queued, so the frames leave after the current request has been handled; the lambda holds its
    // own copy of them.
    QMetaObject::invokeMethod(
        m_unit,
        [unit = m_unit, port, frames] {
            for (const QByteArray& frame : frames)
                emit unit->sendToHost(port, frame);
        },
        Qt::QueuedConnection);
}

// Takes the next index, or the previous one at the end: with 216 pads, 214 becomes 215 and 215
// becomes 214. Other commands come back unchanged and so get their normal answer.
SimulatedKalder::Received SimulatedKalderContent::neighbourOf(const Received& rx) const
{
    Received neighbour = rx;
    if (rx.frame.command == kButton && !rx.fields.isEmpty()) {
        const qint64 pad = number(rx, 0);
        neighbour.fields[0] = QByteArray::number(pad + 1 < m_padCount ? pad + 1 : pad - 1);
    } else if (rx.frame.command == kSetlistTrack && rx.fields.size() >= 2) {
        const KalderSetlist* setlist = m_model->setlists()->getSetlist(int(number(rx, 0)));
        const qint64 track = number(rx, 1);
        neighbour.fields[1]
            = QByteArray::number(setlist && track + 1 < setlist->trackCount() ? track + 1 : track - 1);
    }
    return neighbour;
}

std::optional<Answer> SimulatedKalderContent::read(const Received& rx)
{
    QList<Field> f;
    switch (rx.frame.command) {
    case kParameters: {
        const DeviceConfiguration* c = m_model->config();
        f << Field::num(c->altDisplay()) << Field::num(c->theme()) << Field::num(c->brightness())
          << Field::num(c->kalmode()) << Field::num(c->midiInActive()) << Field::num(c->showTrackNumber())
          << Field::num(c->errorOnDuplicate()) << Field::num(c->bankLockNumber())
          << Field::num(c->bankIndex()) << Field::num(c->bankLock());
        // The loop lengths follow the ten fields above as one flat run. write() finds them by
        // position, so a field added before them shifts its offsets.
        for (const auto& row : c->loopRows())
            for (int length : row)
                f << Field::num(length);
        f << Field::num(c->loopOnBeat());
        break;
    }
    case kButtonNumber:
        f << Field::num(m_padCount);
        break;
    case kButton: {
        const KalderButton* b = m_model->buttons()->getButton(int(number(rx, 0)));
        if (!b)
            return std::nullopt;
        f << Field::num(b->index()) << str(b->name()) << Field::num(b->ledColor());
        appendMessage(f, b->midiTrigger());
        for (const MidiMessage* note : b->midiNotes())
            appendMessage(f, note);
        for (int e = 0; e < ButtonEvent::GESTURE_COUNT; ++e)
            f << Field::num(b->btnEvent()->event(ButtonEvent::Gesture(e)));
        break;
    }
    case kSetlistInfo: {
        const QList<KalderSetlist*> setlists = m_model->setlists()->setlists();
        f << Field::num(setlists.size());
        for (int i = 0; i < setlists.size(); ++i)
            f << Field::num(i) << Field::num(setlists.at(i)->trackCount())
              << Field::num(setlists.at(i)->type()) << str(setlists.at(i)->name());
        break;
    }
    case kSetlistTrack: {
        const int s = int(number(rx, 0));
        const int t = int(number(rx, 1));
        const KalderSetlist* setlist = m_model->setlists()->getSetlist(s);
        const KalderTrack* track = setlist ? setlist->getTrack(t) : nullptr;
        if (!track)
            return std::nullopt;
        f << Field::num(s) << Field::num(t) << str(track->key()) << Field::num(track->length())
          << Field::num(track->bpm()) << str(track->name()) << Field::num(track->midiNote());
        break;
    }
    default:
        return std::nullopt;
    }
    return Answer { false, f };
}

std::optional<Answer> SimulatedKalderContent::write(const Received& rx)
{
    switch (rx.frame.command) {
    case kParameters: {
        DeviceConfiguration* c = m_model->config();
        c->setAltDisplay(KalderDataEnums::AltDisplay(number(rx, 0)));
        c->setTheme(int(number(rx, 1)));
        c->setBrightness(int(number(rx, 2)));
        c->setKalmode(KalderDataEnums::TrackMode(number(rx, 3)));
        c->setMidiInActive(number(rx, 4));
        c->setShowTrackNumber(number(rx, 5));
        c->setErrorOnDuplicate(number(rx, 6));
        c->setBankLockNumber(int(number(rx, 7)));
        c->setBankIndex(int(number(rx, 8)));
        c->setBankLock(number(rx, 9));
        QVariantList rows;
        for (int pad = 0; pad < DeviceConfiguration::LoopPads; ++pad) {
            QVariantList row;
            // With three lengths to a row, pad 2 and press 1 come from field 10 + 2 * 3 + 1 = 17.
            // Four such rows fill fields 10 to 21, which puts loopOnBeat at 22.
            for (int press = 0; press < DeviceConfiguration::LoopGestures; ++press)
                row << int(number(rx, 10 + pad * DeviceConfiguration::LoopGestures + press));
            rows << QVariant(row);
        }
        c->setLoopCreate(rows);
        c->setLoopOnBeat(number(rx, 22));
        break;
    }
    case kButton: {
        KalderButton* b = m_model->buttons()->getButton(int(number(rx, 0)));
        if (!b)
            return std::nullopt;
        b->setName(text(rx, 1));
        b->setLedColor(KalderDataEnums::Color(number(rx, 2)));
        takeMessage(rx, 3, b->midiTrigger());
        for (int k = 0; k < KalderButton::NoteCount; ++k)
            takeMessage(rx, 8 + 5 * k, b->midiNotes().at(k));
        // The events start at 28 because four notes of five fields begin at field 8: 8 + 4 * 5 =
        // 28.
        for (int e = 0; e < ButtonEvent::GESTURE_COUNT; ++e)
            b->btnEvent()->setEvent(
                ButtonEvent::Gesture(e), KalderDataEnums::ButtonModeEvent(number(rx, 28 + e)));
        break;
    }
    case kSetlistEraseAll:
        m_model->setlists()->clearSetlists();
        // Tracks received before the erase would otherwise end up in the next setlist that is
        // sent.
        delete m_pendingSetlist;
        m_pendingSetlist = nullptr;
        break;
    case kSetlistTrack: {
        if (!m_pendingSetlist)
            m_pendingSetlist = new KalderSetlist(this);
        auto* track = new KalderTrack(m_pendingSetlist);
        // A write has one field before the key where a read reply has two, so each value sits one
        // position earlier here.
        track->setKey(text(rx, 1));
        track->setLength(int(number(rx, 2)));
        track->setBpm(int(number(rx, 3)));
        track->setName(text(rx, 4));
        track->setMidiNote(int(number(rx, 5)));
        // A refused track is deleted here, and the host still gets its ACK.
        if (!m_pendingSetlist->addTrack(track))
            delete track;
        break;
    }
    case kSetlistInfo: {
        KalderSetlist* setlist = m_pendingSetlist ? m_pendingSetlist : new KalderSetlist(this);
        // Letting go of the pointer first keeps a later track or erase from touching a setlist
        // that is now in the model.
        m_pendingSetlist = nullptr;
        setlist->setType(KalderDataEnums::SetListType(number(rx, 2)));
        setlist->setName(text(rx, 3));
        if (!m_model->setlists()->addSetlist(setlist))
            delete setlist;
        break;
    }
    case kSetlistSave:
    case kButtonSave:
        // The earlier writes have already changed the model, so a save is only counted, for
        // saveCount().
        ++m_saves[rx.frame.command];
        break;
    default:
        return std::nullopt;
    }
    return Answer { true, {} };
}
