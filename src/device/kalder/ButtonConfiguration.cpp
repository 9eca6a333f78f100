/*
 * Holds a fixed-order list of KalderButton children in which a button's position is its address,
 * and moves the whole list to and from a binary record and a JSON array. The constructor fills the
 * list with defaults, and loading then overwrites those buttons in place, so pointers handed out
 * earlier stay valid across a load. Changes in single buttons are passed on as buttonsChanged, and
 * the bulk loaders emit it once more when they finish. Lookups by mode, bank and button are turned
 * into a list position first.
 */
#include "device/kalder/ButtonConfiguration.h"

#include "device/kalder/RecordCodec.h"

namespace {
constexpr const char* Record = "ButtonConfiguration";
} // namespace

ButtonConfiguration::ButtonConfiguration(QObject* parent)
    : QObject(parent)
{
    initializeButtons();
}

ButtonConfiguration::~ButtonConfiguration()
{
    // The list is emptied before the buttons are deleted, so code reached during their destruction
    // finds no dangling pointers in it.
    qDeleteAll(std::exchange(m_buttons, {}));
}

// Takes ownership and forwards the button's change signal. The append order decides the button's
// position, so callers must adopt in index order.
void ButtonConfiguration::adoptButton(KalderButton* button)
{
    button->setParent(this);
    connect(button, &KalderButton::changed, this, &ButtonConfiguration::buttonsChanged);
    m_buttons.append(button);
}

// Appends without clearing, so the list must be empty on entry. Index and name are set before
// adoptButton connects the signal, which keeps this setup from raising buttonsChanged for each
// button.
void ButtonConfiguration::initializeButtons()
{
    m_buttons.reserve(ButtonCount);
    for (int index = 0; index < ButtonCount; ++index) {
        auto* button = new KalderButton(this);
        button->setIndex(index);
        button->setName(RecordCodec::truncateUtf16(button->buttonName(), KalderButton::MaxNameLength));
        adoptButton(button);
    }
    emit buttonsChanged();
}

KalderButton* ButtonConfiguration::getButton(int index)
{
    return index >= 0 && index < m_buttons.size() ? m_buttons.at(index) : nullptr;
}

const KalderButton* ButtonConfiguration::getButton(int index) const
{
    return index >= 0 && index < m_buttons.size() ? m_buttons.at(index) : nullptr;
}

KalderButton* ButtonConfiguration::getButton(int mode, int bank, int button)
{
    // The range check applies to the calculated index; a position outside the list gives null,
    // which callers must expect.
    return getButton(KalderButton::calculateIndex(mode, bank, button));
}

const KalderButton* ButtonConfiguration::getButton(int mode, int bank, int button) const
{
    return getButton(KalderButton::calculateIndex(mode, bank, button));
}

QList<KalderButton*> ButtonConfiguration::slice(int first, int length)
{
    if (first >= m_buttons.size())
        return {};
    // mid() shortens a range that runs past the end: with 10 buttons, first 8 and length 4 give
    // two. The pointers stay owned by this object.
    return m_buttons.mid(first, length);
}

QList<KalderButton*> ButtonConfiguration::getButtonsForMode(int mode)
{
    if (mode < 0 || mode >= KalderButton::ModeCount)
        return {};
    return slice(KalderButton::calculateIndex(mode, 0, 0), KalderButton::ButtonsPerMode);
}

QList<KalderButton*> ButtonConfiguration::getButtonsForModeBank(int mode, int bank)
{
    if (mode < 0 || mode >= KalderButton::ModeCount || bank < 0 || bank >= KalderButton::BanksPerMode)
        return {};
    return slice(KalderButton::calculateIndex(mode, bank, 0), KalderButton::ButtonsPerBank);
}

// Records are joined in list order with no count or separator, which is the layout fromBinary
// steps through.
QByteArray ButtonConfiguration::toBinary() const
{
    QByteArray out;
    out.reserve(BinarySize);
    for (const KalderButton* button : m_buttons)
        out.append(button->toBinary());
    return out;
}

bool ButtonConfiguration::fromBinary(const QByteArray& data, int offset)
{
    // The full length is checked before any button is touched, so a short buffer changes nothing.
    // Widening offset first keeps the sum from overflowing int.
    if (offset < 0 || data.size() < qsizetype(offset) + BinarySize)
        return false;
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons.at(i)->fromBinary(data, offset + i * KalderButton::BinarySize);
    emit buttonsChanged();
    return true;
}

QJsonArray ButtonConfiguration::toJson() const
{
    QJsonArray array;
    for (const KalderButton* button : m_buttons)
        array.append(button->toJson());
    return array;
}

bool ButtonConfiguration::fromJson(const QJsonArray& array)
{
    if (array.size() > m_buttons.size()) {
        qCWarning(lcKalderModel).noquote() << Record << "holds" << array.size() << "buttons; entries from"
                                           << m_buttons.size() << "on are ignored";
    }
    // A shorter array is accepted too: 3 entries for 5 buttons load positions 0 to 2 and leave 3
    // and 4 as they were.
    const qsizetype read = qMin<qsizetype>(array.size(), m_buttons.size());
    for (qsizetype i = 0; i < read; ++i) {
        KalderButton* button = m_buttons.at(i);
        const RecordCodec::WithinEntry entry(i);
        button->fromJson(RecordCodec::asObject(array.at(i), Record, "buttons"));
        // Entries are matched by position; an "index" that disagrees would give two pads one place.
        if (button->index() != i) {
            qCWarning(lcKalderModel).noquote()
                << Record << "entry" << i << "carries index" << button->index() << "- kept at" << i;
            button->setIndex(int(i));
        }
    }
    emit buttonsChanged();
    return true;
}

bool ButtonConfiguration::validate(QStringList& errors) const
{
    bool valid = true;
    if (m_buttons.size() != ButtonCount) {
        errors << QStringLiteral("Button configuration has %1 buttons, expected %2")
                      .arg(m_buttons.size())
                      .arg(ButtonCount);
        // An empty list has nothing more to check; with any other wrong count the buttons present
        // are still validated, so their errors are reported as well.
        if (m_buttons.isEmpty())
            return false;
        valid = false;
    }
    for (int p = 0; p < m_buttons.size(); ++p) {
        const KalderButton* button = m_buttons.at(p);
        QStringList buttonErrors;
        if (!button->validate(buttonErrors)) {
            for (const QString& error : std::as_const(buttonErrors)) {
                errors << QStringLiteral("Button %1 (Mode:%2 Bank:%3 Btn:%4): %5")
                              .arg(p)
                              .arg(button->mode())
                              .arg(button->bank())
                              .arg(button->button())
                              .arg(error);
            }
            valid = false;
        }
    }
    return valid;
}

ButtonConfiguration* ButtonConfiguration::clone(QObject* parent) const
{
    auto* copy = new ButtonConfiguration(parent);
    // The constructor has already filled the copy with defaults; they must go first, or the cloned
    // buttons would land behind them at the wrong positions.
    qDeleteAll(std::exchange(copy->m_buttons, {}));
    copy->m_buttons.reserve(m_buttons.size());
    for (const KalderButton* button : m_buttons)
        copy->adoptButton(button->clone(copy));
    return copy;
}

bool ButtonConfiguration::operator==(const ButtonConfiguration& other) const
{
    if (m_buttons.size() != other.m_buttons.size())
        return false;
    for (int i = 0; i < m_buttons.size(); ++i) {
        // Compares the buttons themselves, not their pointers, so a clone can equal its source.
        if (*m_buttons.at(i) != *other.m_buttons.at(i))
            return false;
    }
    return true;
}
