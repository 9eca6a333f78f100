/*
 * Keeps a log of calls by name and a snapshot of property values for QML tests. captureDefaults()
 * must run before reset() can restore anything; each later capture replaces the earlier snapshot.
 */
#include "app/standin/StandInObject.h"

#include <QMetaProperty>

namespace {
const QString kNameKey = QStringLiteral("name");
const QString kArgumentsKey = QStringLiteral("args");
} // namespace

StandInObject::StandInObject(QObject* parent)
    : QObject(parent)
{
}

void StandInObject::captureDefaults()
{
    m_defaults.clear();
    const QMetaObject* meta = metaObject();
    // Starts after the inherited properties, objectName and calls: the base count is 2, so index 2
    // is the first one a subclass declares.
    for (int i = StandInObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.isWritable())
            m_defaults.insert(QString::fromLatin1(property.name()), property.read(this));
    }
}

void StandInObject::reset()
{
    for (auto it = m_defaults.cbegin(); it != m_defaults.cend(); ++it)
        setProperty(it.key().toLatin1().constData(), it.value());
    onReset();
    // Comes last because the setters and onReset() may record calls themselves, which would
    // otherwise survive the reset.
    clearCalls();
}

int StandInObject::callCount(const QString& name) const
{
    int count = 0;
    for (const QVariant& call : m_calls)
        count += call.toMap().value(kNameKey).toString() == name ? 1 : 0;
    return count;
}

QVariantList StandInObject::lastArguments(const QString& name) const
{
    for (auto it = m_calls.crbegin(); it != m_calls.crend(); ++it) {
        const QVariantMap call = it->toMap();
        if (call.value(kNameKey).toString() == name)
            return call.value(kArgumentsKey).toList();
    }
    return {};
}

void StandInObject::clearCalls()
{
    if (m_calls.isEmpty())
        return;
    m_calls.clear();
    emit callsChanged();
}

void StandInObject::record(const QString& name, const QVariantList& arguments)
{
    m_calls.append(QVariantMap { { kNameKey, name }, { kArgumentsKey, arguments } });
    emit callsChanged();
}
