/*
 * Keeps the unit's buttons as one flat list of KalderButton pointers. The list can be reached by
 * index, by mode, bank and button, or as the part belonging to a mode or a bank within it. The set
 * as a whole converts to and from a binary block and a JSON array, and can be validated, cloned
 * and compared.
 */
#pragma once

#include "device/kalder/KalderButton.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QStringList>

// The unit's 216 buttons in index order; a change of any of them is announced as buttonsChanged.
class ButtonConfiguration : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<KalderButton*> buttons READ buttons NOTIFY buttonsChanged)

public:
    static constexpr int ButtonCount = KalderButton::ButtonCount;
    // Each button takes the same number of bytes, so the block's length follows from the count and
    // not from the buttons' content.
    static constexpr int BinarySize = ButtonCount * KalderButton::BinarySize;

    explicit ButtonConfiguration(QObject* parent = nullptr);
    ~ButtonConfiguration() override;

    // A configuration held const hands out its buttons read-only.
    QList<KalderButton*> buttons() { return m_buttons; }
    // A list of plain pointers does not convert to a list of const ones, so each call builds a new
    // list; keep the result in a local when looping.
    QList<const KalderButton*> buttons() const { return { m_buttons.cbegin(), m_buttons.cend() }; }

    Q_INVOKABLE KalderButton* getButton(int index);
    const KalderButton* getButton(int index) const;
    Q_INVOKABLE KalderButton* getButton(int mode, int bank, int button);
    const KalderButton* getButton(int mode, int bank, int button) const;
    Q_INVOKABLE QList<KalderButton*> getButtonsForMode(int mode);
    Q_INVOKABLE QList<KalderButton*> getButtonsForModeBank(int mode, int bank);

    QByteArray toBinary() const;
    bool fromBinary(const QByteArray& data, int offset);
    QJsonArray toJson() const;
    bool fromJson(const QJsonArray& array);
    bool validate(QStringList& errors) const;
    ButtonConfiguration* clone(QObject* parent) const;

    bool operator==(const ButtonConfiguration& other) const;
    bool operator!=(const ButtonConfiguration& other) const { return !(*this == other); }

signals:
    void buttonsChanged();

private:
    void initializeButtons();
    void adoptButton(KalderButton* button);
    QList<KalderButton*> slice(int first, int length);

    QList<KalderButton*> m_buttons;
};
