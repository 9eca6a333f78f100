#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Whether this application may talk to a unit: the unit's protocol, data-model
// and command-set versions against what the running application version
// requires, then its firmware against the application's firmware list. The one
// rule behind both the engine's decision and the controller's flag.
namespace ProtocolCompatibility {

struct UnitVersions
{
    QString vProtVersion;
    QString dataModelVersion;
    QString stdCommandSetVersion;
    QString devCommandSetVersion;
    QString firmwareVersion;
};

struct Requirements
{
    QStringList vprotocolVersions;
    QStringList dataModelVersions;
    QStringList stdCommandSetVersions;
    QStringList devCommandSetVersions;
};

enum class Verdict {
    Compatible,
    NoRequirements, // the application version has no entry: never compatible
    ProtocolMismatch, // a version is missing from its list
    FirmwareNotListed,
};

struct Decision
{
    Verdict verdict = Verdict::NoRequirements;
    // Which of the four lists accept the unit (all false for NoRequirements).
    bool vProtOk = false;
    bool dataModelOk = false;
    bool stdCommandSetOk = false;
    bool devCommandSetOk = false;

    bool isCompatible() const { return verdict == Verdict::Compatible; }
};

// firmwareListed is asked only when the four protocol lists accept the unit.
// Comparisons are exact and case-sensitive.
Decision decide(const UnitVersions& unit, const Requirements& requirements,
                const std::function<bool(const QString& firmwareVersion)>& firmwareListed);

// The same decision against the process-wide compatibility registry for an
// application version; safe from any thread (the registry locks itself).
Decision decideWithRegistry(const UnitVersions& unit, const QString& appVersion);
Requirements registryRequirements(const QString& appVersion);
QStringList registryFirmwareVersions(const QString& appVersion);

} // namespace ProtocolCompatibility
