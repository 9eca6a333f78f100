/*
 * Works out what is left of a pad, setlist or track text after the ASCII wire and the record's
 * width, and words the differences for the user. held() is the one rule: editorForm and noteChange
 * both call it and compare its result with the text given. changesIn walks a model and passes its
 * texts to noteChange, which appends to a list, and describe turns such a list into a message.
 * Limits and view names come from the single table kSpecs, and nothing is remembered between
 * calls.
 */
#include "device/kalder/UnitText.h"

#include "device/kalder/KalderDataModel.h"
#include "device/kalder/KalderWritePlan.h"
#include "device/protocol/TextPayloadCodec.h"

namespace UnitText {

namespace {

// Changes a message names before it sums up the rest, and the characters of a
// given name it shows: names come from files and users, the message must stay readable.
constexpr int kListedChanges = 6;
constexpr int kShownNameLength = 24;

struct Spec
{
    Field field;
    const char* name;
    int limit;
};

// Each Field value needs a row here: specOf answers for a value without one with the first row,
// and so with the pad name's limit.
constexpr Spec kSpecs[] = {
    { Field::PAD_NAME, "padName", kPadNameLimit },
    { Field::SETLIST_NAME, "setlistName", kSetlistNameLimit },
    { Field::TRACK_NAME, "trackName", kTrackNameLimit },
    { Field::TRACK_KEY, "trackKey", kTrackKeyLimit },
};

const Spec& specOf(Field field)
{
    for (const Spec& spec : kSpecs) {
        if (spec.field == field)
            return spec;
    }
    return kSpecs[0];
}

QString shown(const QString& text)
{
    QString line = text;
    // One line per name: a line break from a file would push the message apart.
    for (QChar& c : line) {
        // Tabs and zero characters fall in this category too. Each is replaced one for one, so the
        // length tested below is that of the given text.
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    if (line.size() <= kShownNameLength)
        return line;
    // A character beyond 16 bits takes two QChars. If the 24th is the first half of such a pair,
    // the cut moves back to 23 so that no half character is shown.
    int cut = kShownNameLength;
    if (line.at(cut - 1).isHighSurrogate())
        --cut;
    return line.left(cut) + QChar(0x2026);
}

} // namespace

int limit(Field field)
{
    return specOf(field).limit;
}

// A track key "F# minor" is plain ASCII, so the wire leaves it whole and the limit of 5 cuts it to
// "F# mi".
QString held(Field field, const QString& text)
{
    // Through the wire codec itself, so this can never disagree with what is sent.
    QByteArray wire;
    TextPayloadCodec::appendText(wire, text);
    QString carried = TextPayloadCodec::decode(wire).value(0).toString();
    const qsizetype zero = carried.indexOf(QChar(0));
    if (zero >= 0)
        carried.truncate(zero);
    // Only ASCII is left: a character is one byte of the record.
    carried.truncate(qMin<qsizetype>(carried.size(), limit(field)));
    return carried;
}

// The match is exact and case-sensitive. An unknown name gives nullopt, so the caller must handle
// it; there is no fallback row as in specOf.
std::optional<Field> fieldNamed(const QString& name)
{
    for (const Spec& spec : kSpecs) {
        if (name == QLatin1String(spec.name))
            return spec.field;
    }
    return std::nullopt;
}

QVariantMap editorForm(Field field, const QString& text)
{
    // The count is taken from the held text, so it cannot pass the limit: the pad name "Chorus1"
    // gives held "Chorus", changed true and countText "6/6".
    const QString kept = held(field, text);
    return { { QStringLiteral("held"), kept }, { QStringLiteral("count"), int(kept.size()) },
        { QStringLiteral("limit"), limit(field) }, { QStringLiteral("changed"), kept != text },
        { QStringLiteral("countText"), QStringLiteral("%1/%2").arg(kept.size()).arg(limit(field)) } };
}

QString padLabel(int buttonIndex)
{
    // The operators group from the left: first the position within the mode, then the bank that
    // position falls in. It counts from zero, and the label adds one.
    const int bank = buttonIndex % KalderButton::ButtonsPerMode / KalderButton::ButtonsPerBank;
    return QStringLiteral("Pad %1 (%2, Bank %3)")
        // rule-exception(written-pads): the label names the pad's position
        .arg(KalderButton::buttonName(buttonIndex % KalderButton::ButtonsPerBank),
            KalderButton::modeName(buttonIndex / KalderButton::ButtonsPerMode))
        .arg(bank + 1);
}

QString setlistLabel(int setlistIndex)
{
    return QStringLiteral("Setlist %1").arg(setlistIndex + 1);
}

QString trackLabel(int setlistIndex, int trackIndex)
{
    return QStringLiteral("%1, track %2").arg(setlistLabel(setlistIndex)).arg(trackIndex + 1);
}

QList<Change> changesIn(const KalderDataModel& model, bool pads, bool setlists)
{
    QList<Change> changes;
    if (pads && model.buttons()) {
        const QList<const KalderButton*> buttons = model.buttons()->buttons();
        for (int i = 0; i < buttons.size(); ++i) {
            // A pad that is not sent cannot lose anything. Skipping it here keeps i as its index
            // in the whole list, which padLabel needs.
            if (!KalderWritePlan::isWrittenPad(i))
                continue;
            noteChange(&changes, Field::PAD_NAME, padLabel(i), buttons.at(i)->name());
        }
    }
    if (setlists && model.setlists()) {
        const QList<const KalderSetlist*> list = model.setlists()->setlists();
        for (int s = 0; s < list.size(); ++s) {
            noteChange(&changes, Field::SETLIST_NAME, setlistLabel(s), list.at(s)->name());
            const QList<const KalderTrack*> tracks = list.at(s)->tracks();
            for (int t = 0; t < tracks.size(); ++t) {
                noteChange(&changes, Field::TRACK_NAME, trackLabel(s, t), tracks.at(t)->name());
                // The key shares its track's place, so the suffix tells the two apart, as in
                // "Setlist 2, track 5 key".
                noteChange(&changes, Field::TRACK_KEY, trackLabel(s, t) + QStringLiteral(" key"),
                    tracks.at(t)->key());
            }
        }
    }
    return changes;
}

void noteChange(QList<Change>* changes, Field field, const QString& where, const QString& text)
{
    const QString kept = held(field, text);
    // A null list is accepted and records nothing. Otherwise changes are appended in call order,
    // so one list can gather several sources.
    if (changes && kept != text)
        changes->append({ where, text, kept });
}

QString describe(const QList<Change>& changes, const QString& lead)
{
    if (changes.isEmpty())
        return {};
    QStringList lines;
    // With 8 changes, 6 are spelled out and a last entry reads "and 2 more"; with exactly 6 that
    // entry is left out.
    for (qsizetype i = 0; i < changes.size() && i < kListedChanges; ++i) {
        const Change& change = changes.at(i);
        // One arg call with all three strings replaces the markers in a single pass. In a chain of
        // calls, a name containing "%2" would itself be filled in. The call below joins lead and
        // lines the same way.
        lines << QStringLiteral("%1: \"%2\" as \"%3\"").arg(change.where, shown(change.given), shown(change.held));
    }
    if (changes.size() > kListedChanges)
        lines << QStringLiteral("and %1 more").arg(changes.size() - kListedChanges);
    return QStringLiteral("%1 (the unit keeps ASCII characters only, up to its length): %2.")
        .arg(lead, lines.join(QStringLiteral("; ")));
}

} // namespace UnitText
