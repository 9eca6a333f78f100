#pragma once

#include "app/standin/StandInObject.h"

#include <QVariantList>
#include <QVariantMap>

// The DAW installation model as the pages see it: a test fills the lists by
// type key, drives isScanning and emits scanFinished; every query is recorded
// with its key.
class StandInDawInstallationModel : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(bool isScanning MEMBER m_isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(QVariantMap installationsByType MEMBER m_installationsByType NOTIFY installationsByTypeChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using StandInObject::StandInObject;

    int count() const;
    Q_INVOKABLE QVariantList getInstallationsForDaw(const QString& dawType);

signals:
    void isScanningChanged();
    void installationsByTypeChanged();
    void countChanged();
    void scanFinished();

private:
    bool m_isScanning = false;
    QVariantMap m_installationsByType;
};
