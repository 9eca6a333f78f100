/*
 * Holds the state of the qlab, protools, logic and cubase groups as Qt properties of two kinds.
 * Settings have a getter and a setter, and their signal carries the new value. The others are
 * bound straight to a member: Qt's generated code stores a write and emits the signal, without an
 * argument, when the value differs, and such a write leaves no record. Some of these share one
 * signal, so a page reads the whole group again when one value changes.
 */
#pragma once

#include "app/standin/StandInObject.h"

#include <QStringList>
#include <QVariantList>

// The DAW bridge controller as the bridge pages see it. Every setter the pages
// reach and every invokable is recorded, also a write of the value already held;
// as in the real controller, only a changed value is announced. Read-only values
// of the real controller are plain writable members here, for tests to fill.
class StandInDawBridgeController : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(QString qlabCurrentFieldSource READ qlabCurrentFieldSource WRITE setQlabCurrentFieldSource
            NOTIFY qlabCurrentFieldSourceChanged)
    Q_PROPERTY(QString qlabDurationFieldSource READ qlabDurationFieldSource WRITE setQlabDurationFieldSource
            NOTIFY qlabDurationFieldSourceChanged)
    Q_PROPERTY(bool qlabUseTopLevelForCurrent READ qlabUseTopLevelForCurrent WRITE
            setQlabUseTopLevelForCurrent NOTIFY qlabUseTopLevelForCurrentChanged)
    Q_PROPERTY(bool qlabUseTopLevelForNext READ qlabUseTopLevelForNext WRITE setQlabUseTopLevelForNext NOTIFY
            qlabUseTopLevelForNextChanged)
    Q_PROPERTY(bool qlabHandleCueLists READ qlabHandleCueLists WRITE setQlabHandleCueLists NOTIFY
            qlabHandleCueListsChanged)
    Q_PROPERTY(int qlabPrevCueListLanding READ qlabPrevCueListLanding WRITE setQlabPrevCueListLanding NOTIFY
            qlabPrevCueListLandingChanged)
    Q_PROPERTY(int qlabTopLevelHierarchyMode READ qlabTopLevelHierarchyMode WRITE setQlabTopLevelHierarchyMode
            NOTIFY qlabTopLevelHierarchyModeChanged)
    Q_PROPERTY(
        bool qlabSendCueColor READ qlabSendCueColor WRITE setQlabSendCueColor NOTIFY qlabSendCueColorChanged)
    Q_PROPERTY(bool qlabIsMaster READ qlabIsMaster WRITE setQlabIsMaster NOTIFY qlabIsMasterChanged)

    Q_PROPERTY(
        bool protoolsIsMaster READ protoolsIsMaster WRITE setProtoolsIsMaster NOTIFY protoolsIsMasterChanged)
    Q_PROPERTY(QString protoolsMarkerSortMode READ protoolsMarkerSortMode WRITE setProtoolsMarkerSortMode
            NOTIFY protoolsMarkerSortModeChanged)
    Q_PROPERTY(bool kalderToDAWEnabled MEMBER m_kalderToDAWEnabled NOTIFY kalderToDAWEnabledChanged)
    Q_PROPERTY(bool protoolsMtcTrafficDetected MEMBER m_protoolsMtcTrafficDetected NOTIFY
            protoolsMtcTrafficDetectedChanged)
    Q_PROPERTY(QString protoolsMtcTrafficStatus MEMBER m_protoolsMtcTrafficStatus NOTIFY
            protoolsMtcTrafficDetectedChanged)
    Q_PROPERTY(QStringList protoolsDiscardedMarkers MEMBER m_protoolsDiscardedMarkers NOTIFY
            protoolsDiscardedMarkersChanged)
    Q_PROPERTY(double protoolsRttMs MEMBER m_protoolsRttMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(double protoolsRttMinMs MEMBER m_protoolsRttMinMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(double protoolsRttMaxMs MEMBER m_protoolsRttMaxMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(double protoolsRttJitterMs MEMBER m_protoolsRttJitterMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(double protoolsRttStdDevMs MEMBER m_protoolsRttStdDevMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(
        double protoolsRttPercentAbove5ms MEMBER m_protoolsRttPercentAbove5ms NOTIFY protoolsRttChanged)

    Q_PROPERTY(bool logicIsMaster READ logicIsMaster WRITE setLogicIsMaster NOTIFY logicIsMasterChanged)
    Q_PROPERTY(bool logicClipboardValid MEMBER m_logicClipboardValid NOTIFY logicClipboardValidChanged)
    Q_PROPERTY(QString logicClipboardStatus MEMBER m_logicClipboardStatus NOTIFY logicClipboardStatusChanged)
    Q_PROPERTY(
        QVariantList logicImportedMarkers MEMBER m_logicImportedMarkers NOTIFY logicImportedMarkersChanged)
    Q_PROPERTY(
        int logicImportedMarkerCount MEMBER m_logicImportedMarkerCount NOTIFY logicImportedMarkersChanged)
    Q_PROPERTY(QVariantList savedMarkerLists MEMBER m_savedMarkerLists NOTIFY savedMarkerListsChanged)
    Q_PROPERTY(
        QVariantList logicClipboardAllRows MEMBER m_logicClipboardAllRows NOTIFY logicClipboardAllRowsChanged)
    Q_PROPERTY(QStringList logicColumnTypes MEMBER m_logicColumnTypes NOTIFY logicColumnTypesChanged)
    Q_PROPERTY(int logicColumnCount MEMBER m_logicColumnCount NOTIFY logicColumnCountChanged)
    Q_PROPERTY(
        int logicSuggestedNameColumn MEMBER m_logicSuggestedNameColumn NOTIFY logicSuggestedNameColumnChanged)
    Q_PROPERTY(int logicSuggestedPositionColumn MEMBER m_logicSuggestedPositionColumn NOTIFY
            logicSuggestedPositionColumnChanged)

    Q_PROPERTY(bool cubaseIsMaster READ cubaseIsMaster WRITE setCubaseIsMaster NOTIFY cubaseIsMasterChanged)
    Q_PROPERTY(bool cubaseFileLoaded MEMBER m_cubaseFileLoaded NOTIFY cubaseFileLoadedChanged)
    Q_PROPERTY(QString cubaseFilePath MEMBER m_cubaseFilePath NOTIFY cubaseFilePathChanged)
    Q_PROPERTY(int cubaseMarkerCount MEMBER m_cubaseMarkerCount NOTIFY cubaseMarkersChanged)
    Q_PROPERTY(QVariantList cubaseImportedMarkers MEMBER m_cubaseImportedMarkers NOTIFY cubaseMarkersChanged)

public:
    using StandInObject::StandInObject;

    QString qlabCurrentFieldSource() const { return m_qlabCurrentFieldSource; }
    QString qlabDurationFieldSource() const { return m_qlabDurationFieldSource; }
    bool qlabUseTopLevelForCurrent() const { return m_qlabUseTopLevelForCurrent; }
    bool qlabUseTopLevelForNext() const { return m_qlabUseTopLevelForNext; }
    bool qlabHandleCueLists() const { return m_qlabHandleCueLists; }
    int qlabPrevCueListLanding() const { return m_qlabPrevCueListLanding; }
    int qlabTopLevelHierarchyMode() const { return m_qlabTopLevelHierarchyMode; }
    bool qlabSendCueColor() const { return m_qlabSendCueColor; }
    bool qlabIsMaster() const { return m_qlabIsMaster; }
    bool protoolsIsMaster() const { return m_protoolsIsMaster; }
    QString protoolsMarkerSortMode() const { return m_protoolsMarkerSortMode; }
    bool logicIsMaster() const { return m_logicIsMaster; }
    bool cubaseIsMaster() const { return m_cubaseIsMaster; }

    // These setters are neither slots nor invokable, so QML reaches them by assigning to the
    // property, while C++ can call them directly. Both ways pass through assign() and are
    // recorded.
    void setQlabCurrentFieldSource(const QString& source);
    void setQlabDurationFieldSource(const QString& source);
    void setQlabUseTopLevelForCurrent(bool useTop);
    void setQlabUseTopLevelForNext(bool useTop);
    void setQlabHandleCueLists(bool handle);
    void setQlabPrevCueListLanding(int landing);
    void setQlabTopLevelHierarchyMode(int mode);
    void setQlabSendCueColor(bool enabled);
    void setQlabIsMaster(bool isMaster);
    void setProtoolsIsMaster(bool isMaster);
    void setProtoolsMarkerSortMode(const QString& mode);
    void setLogicIsMaster(bool isMaster);
    void setCubaseIsMaster(bool isMaster);

    // None of the invokables returns a result; a page learns of an outcome from the properties and
    // their signals.
    Q_INVOKABLE void importLogicClipboardMarkers(int nameCol, int posCol);
    Q_INVOKABLE void saveMarkerList(const QString& name);
    Q_INVOKABLE void loadMarkerList(int index);
    Q_INVOKABLE void deleteMarkerList(int index);
    Q_INVOKABLE void importCubaseMarkerFile(const QString& filePath);
    Q_INVOKABLE void clearCubaseMarkers();

signals:
    // The signals of the setter-backed properties must take one argument of the property's type,
    // because assign() calls them with the new value.
    void qlabCurrentFieldSourceChanged(const QString& source);
    void qlabDurationFieldSourceChanged(const QString& source);
    void qlabUseTopLevelForCurrentChanged(bool useTop);
    void qlabUseTopLevelForNextChanged(bool useTop);
    void qlabHandleCueListsChanged(bool handle);
    void qlabPrevCueListLandingChanged(int landing);
    void qlabTopLevelHierarchyModeChanged(int mode);
    void qlabSendCueColorChanged(bool enabled);
    void qlabIsMasterChanged(bool isMaster);
    void protoolsIsMasterChanged(bool isMaster);
    void protoolsMarkerSortModeChanged(const QString& mode);
    // Serves both the flag and the status text. A test that sets the flag first causes an emission
    // during which the text is still the old one.
    void protoolsMtcTrafficDetectedChanged();
    void kalderToDAWEnabledChanged();
    void protoolsDiscardedMarkersChanged();
    // Shared by the six protoolsRtt values. Changing all six emits it six times, and until the
    // last one a handler sees new figures mixed with old ones.
    void protoolsRttChanged();
    void logicIsMasterChanged(bool isMaster);
    void logicClipboardValidChanged();
    void logicClipboardStatusChanged();
    // Announces the marker list as well as its count, each when it is written.
    void logicImportedMarkersChanged();
    void savedMarkerListsChanged();
    void logicClipboardAllRowsChanged();
    void logicColumnTypesChanged();
    void logicColumnCountChanged();
    void logicSuggestedNameColumnChanged();
    void logicSuggestedPositionColumnChanged();
    void cubaseIsMasterChanged(bool isMaster);
    void cubaseFileLoadedChanged();
    void cubaseFilePathChanged();
    // Announces the marker count as well as the list, each when it is written.
    void cubaseMarkersChanged();

private:
    // The body stands in the .cpp file, so calls belong there too. The last argument is a pointer
    // to one of the signals above.
    template <typename T, typename Signal>
    void assign(const QString& setter, T& member, const T& value, Signal changed);

    // Writing "running" to a fresh object is recorded but emits nothing, because the value is
    // already held; the same goes for the other starting values below that have a setter.
    QString m_qlabCurrentFieldSource = QStringLiteral("running");
    QString m_qlabDurationFieldSource = QStringLiteral("longestRunning");
    bool m_qlabUseTopLevelForCurrent = false;
    bool m_qlabUseTopLevelForNext = false;
    bool m_qlabHandleCueLists = false;
    int m_qlabPrevCueListLanding = 0;
    int m_qlabTopLevelHierarchyMode = 0;
    // Starts as true, unlike the other qlab switches above, so the first announced change is the
    // one to false.
    bool m_qlabSendCueColor = true;
    // The four IsMaster flags, one per group, all start as true and are independent: setting one
    // leaves the other three alone.
    bool m_qlabIsMaster = true;
    bool m_protoolsIsMaster = true;
    QString m_protoolsMarkerSortMode = QStringLiteral("number");
    bool m_protoolsMtcTrafficDetected = false;
    bool m_kalderToDAWEnabled = true;
    // The text fits the starting value of the detected flag but is not derived from it. A test
    // that sets the flag to true has to replace the text too, or a page shows both.
    QString m_protoolsMtcTrafficStatus
        = QStringLiteral("No MTC traffic. Either: \n   - Pro Tools never played \n   - MTC MIDI Port is not "
                         "assigned to the MTC "
                         "generator port)");
    QStringList m_protoolsDiscardedMarkers;
    double m_protoolsRttMs = 0;
    // Starts at -1 where the other figures start at 0. No elapsed time can be negative, so a
    // reader can tell this start from a measured 0.
    double m_protoolsRttMinMs = -1;
    double m_protoolsRttMaxMs = 0;
    double m_protoolsRttJitterMs = 0;
    double m_protoolsRttStdDevMs = 0;
    // Kept as given: it is not computed from the other figures, nor held within 0 to 100.
    double m_protoolsRttPercentAbove5ms = 0;
    bool m_logicIsMaster = true;
    // Independent of the status text and the rows below; setting it to true leaves "Clipboard
    // empty" in place until the text is written as well.
    bool m_logicClipboardValid = false;
    QString m_logicClipboardStatus = QStringLiteral("Clipboard empty");
    QVariantList m_logicImportedMarkers;
    // Not taken from the list. After a test fills logicImportedMarkers with 3 entries, this still
    // reads 0 until 3 is written here.
    int m_logicImportedMarkerCount = 0;
    // saveMarkerList() and deleteMarkerList() do not touch this list; a test supplies its entries.
    QVariantList m_savedMarkerLists;
    QVariantList m_logicClipboardAllRows;
    QStringList m_logicColumnTypes;
    // Separate from logicColumnTypes, so the two agree only if a test sets them to match.
    int m_logicColumnCount = 0;
    // Column -1 lies outside any list index and so stands apart from column 0, which is a real
    // suggestion. The same holds for the position column.
    int m_logicSuggestedNameColumn = -1;
    int m_logicSuggestedPositionColumn = -1;
    bool m_cubaseIsMaster = true;
    bool m_cubaseFileLoaded = false;
    // Empty at the start, together with a false cubaseFileLoaded; neither one follows the other.
    QString m_cubaseFilePath;
    // Held apart from cubaseImportedMarkers: a list of 2 markers with this left at 0 is reported
    // just so.
    int m_cubaseMarkerCount = 0;
    QVariantList m_cubaseImportedMarkers;
};
