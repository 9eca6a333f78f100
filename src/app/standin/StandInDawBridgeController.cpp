/*
 * Turns each property write into a recorded call and, where the value differs, a signal. The
 * setters share assign(), to which they hand their own name, their member and their signal. The
 * six invokables stop after recording: no marker, clipboard or file member changes, so a test that
 * wants a page to show a result has to set those properties itself.
 */
#include "app/standin/StandInDawBridgeController.h"

// T is deduced from both member and value, so the two must have the same type. The setter text is
// what the record shows; it is typed by hand in each caller and has to follow a rename of the
// method.
template <typename T, typename Signal>
void StandInDawBridgeController::assign(const QString& setter, T& member, const T& value, Signal changed)
{
    // Comes before the comparison, since a return there would otherwise lose the repeated write.
    record(setter, { QVariant::fromValue(value) });
    if (member == value)
        return;
    // Stored before the signal, so a handler that calls the getter sees the new value. If a
    // handler writes the same value back, that call ends at the comparison and no signal loop
    // arises.
    member = value;
    emit(this->*changed)(value);
}

void StandInDawBridgeController::setQlabCurrentFieldSource(const QString& source)
{
    assign(QStringLiteral("setQlabCurrentFieldSource"), m_qlabCurrentFieldSource, source,
        &StandInDawBridgeController::qlabCurrentFieldSourceChanged);
}

void StandInDawBridgeController::setQlabDurationFieldSource(const QString& source)
{
    assign(QStringLiteral("setQlabDurationFieldSource"), m_qlabDurationFieldSource, source,
        &StandInDawBridgeController::qlabDurationFieldSourceChanged);
}

void StandInDawBridgeController::setQlabUseTopLevelForCurrent(bool useTop)
{
    assign(QStringLiteral("setQlabUseTopLevelForCurrent"), m_qlabUseTopLevelForCurrent, useTop,
        &StandInDawBridgeController::qlabUseTopLevelForCurrentChanged);
}

void StandInDawBridgeController::setQlabUseTopLevelForNext(bool useTop)
{
    assign(QStringLiteral("setQlabUseTopLevelForNext"), m_qlabUseTopLevelForNext, useTop,
        &StandInDawBridgeController::qlabUseTopLevelForNextChanged);
}

void StandInDawBridgeController::setQlabHandleCueLists(bool handle)
{
    assign(QStringLiteral("setQlabHandleCueLists"), m_qlabHandleCueLists, handle,
        &StandInDawBridgeController::qlabHandleCueListsChanged);
}

// Any int is taken over and announced; no range is checked here.
void StandInDawBridgeController::setQlabPrevCueListLanding(int landing)
{
    assign(QStringLiteral("setQlabPrevCueListLanding"), m_qlabPrevCueListLanding, landing,
        &StandInDawBridgeController::qlabPrevCueListLandingChanged);
}

void StandInDawBridgeController::setQlabTopLevelHierarchyMode(int mode)
{
    assign(QStringLiteral("setQlabTopLevelHierarchyMode"), m_qlabTopLevelHierarchyMode, mode,
        &StandInDawBridgeController::qlabTopLevelHierarchyModeChanged);
}

void StandInDawBridgeController::setQlabSendCueColor(bool enabled)
{
    assign(QStringLiteral("setQlabSendCueColor"), m_qlabSendCueColor, enabled,
        &StandInDawBridgeController::qlabSendCueColorChanged);
}

void StandInDawBridgeController::setQlabIsMaster(bool isMaster)
{
    assign(QStringLiteral("setQlabIsMaster"), m_qlabIsMaster, isMaster,
        &StandInDawBridgeController::qlabIsMasterChanged);
}

void StandInDawBridgeController::setProtoolsIsMaster(bool isMaster)
{
    assign(QStringLiteral("setProtoolsIsMaster"), m_protoolsIsMaster, isMaster,
        &StandInDawBridgeController::protoolsIsMasterChanged);
}

void StandInDawBridgeController::setProtoolsMarkerSortMode(const QString& mode)
{
    assign(QStringLiteral("setProtoolsMarkerSortMode"), m_protoolsMarkerSortMode, mode,
        &StandInDawBridgeController::protoolsMarkerSortModeChanged);
}

void StandInDawBridgeController::setLogicIsMaster(bool isMaster)
{
    assign(QStringLiteral("setLogicIsMaster"), m_logicIsMaster, isMaster,
        &StandInDawBridgeController::logicIsMasterChanged);
}

void StandInDawBridgeController::setCubaseIsMaster(bool isMaster)
{
    assign(QStringLiteral("setCubaseIsMaster"), m_cubaseIsMaster, isMaster,
        &StandInDawBridgeController::cubaseIsMasterChanged);
}

// The name column is recorded first and the position column second; whoever checks the arguments
// by position depends on that order.
void StandInDawBridgeController::importLogicClipboardMarkers(int nameCol, int posCol)
{
    record(QStringLiteral("importLogicClipboardMarkers"), { nameCol, posCol });
}

void StandInDawBridgeController::saveMarkerList(const QString& name)
{
    record(QStringLiteral("saveMarkerList"), { name });
}

// The index is not compared with savedMarkerLists, so a negative one or one past the end is
// recorded as well.
void StandInDawBridgeController::loadMarkerList(int index)
{
    record(QStringLiteral("loadMarkerList"), { index });
}

void StandInDawBridgeController::deleteMarkerList(int index)
{
    record(QStringLiteral("deleteMarkerList"), { index });
}

// The path is noted without opening the file; cubaseFileLoaded and cubaseFilePath keep their
// values.
void StandInDawBridgeController::importCubaseMarkerFile(const QString& filePath)
{
    record(QStringLiteral("importCubaseMarkerFile"), { filePath });
}

void StandInDawBridgeController::clearCubaseMarkers()
{
    record(QStringLiteral("clearCubaseMarkers"));
}
