/*
 * Sums the sizes of the lists of all types at each read; an unknown type key gives an empty list,
 * and its query is recorded too.
 */
#include "app/standin/StandInDawInstallationModel.h"

int StandInDawInstallationModel::count() const
{
    int total = 0;
    for (const QVariant& list : m_installationsByType)
        total += int(list.toList().size());
    return total;
}

QVariantList StandInDawInstallationModel::getInstallationsForDaw(const QString& dawType)
{
    record(QStringLiteral("getInstallationsForDaw"), { dawType });
    return m_installationsByType.value(dawType).toList();
}
