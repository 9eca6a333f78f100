#pragma once

#include <QObject>
#include <QVariantHash>
#include <QVariantList>

// Base of the stand-in services the QML views bind to: every property is writable,
// invokable calls are recorded, and reset() brings back the values of construction.
class StandInObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList calls READ calls NOTIFY callsChanged)

public:
    explicit StandInObject(QObject* parent = nullptr);

    QVariantList calls() const { return m_calls; }

    // Remembers the current property values as the ones reset() restores.
    void captureDefaults();

    Q_INVOKABLE void reset();
    Q_INVOKABLE int callCount(const QString& name) const;
    // Arguments of the latest call of that name; empty when there was none.
    Q_INVOKABLE QVariantList lastArguments(const QString& name) const;
    Q_INVOKABLE void clearCalls();

signals:
    void callsChanged();

protected:
    // Called at the end of reset(), for state that is not a property.
    virtual void onReset() { }
    void record(const QString& name, const QVariantList& arguments = {});

private:
    QVariantList m_calls;
    QVariantHash m_defaults;
};
