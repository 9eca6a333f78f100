/*
 * Gives QML views a controller to work on with no unit attached: pads, setlists and settings can
 * be shown, edited, written and compared. Simple state, such as the progress counts and the write
 * flag, sits in members exposed directly as properties, while the settings and the models go
 * through accessors. The modified flags are stored results and not comparisons made on reading, so
 * they are only as current as their last update. The base class restores the writable properties
 * on reset() and then calls onReset(), the place for state that has no setter.
 */
#pragma once

#include "app/standin/StandInObject.h"
#include "device/kalder/ButtonConfiguration.h"
#include "device/kalder/DeviceConfiguration.h"
#include "device/kalder/KalderDataModel.h"
#include "device/kalder/ReadOnlyButtonConfiguration.h"
#include "device/kalder/ReadOnlySetlistDatabase.h"
#include "device/kalder/SetlistDatabase.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

// The controller configuration manager as the window and the status bar see it.
// A test raises a conflict by calling deviceDataConflictDetected(...) from QML.
// It holds real data models, the unit's and the edited copy, so that the
// controller views edit real buttons and setlists: the modified flags compare
// the two, writes to the unit are only recorded, export and import use files.
class StandInKalderManager : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(bool isReadAllInProgress MEMBER m_isReadAllInProgress NOTIFY readAllProgressChanged)
    Q_PROPERTY(int readAllTotalCommandCount MEMBER m_readAllTotalCommandCount NOTIFY readAllProgressChanged)
    Q_PROPERTY(
        int readAllRemainingCommandCount MEMBER m_readAllRemainingCommandCount NOTIFY readAllProgressChanged)

    Q_PROPERTY(QString configSelectedDeviceId READ configSelectedDeviceId WRITE setConfigSelectedDeviceId
            NOTIFY configSelectedDeviceIdChanged)
    Q_PROPERTY(bool showDeviceData READ showDeviceData WRITE setShowDeviceData NOTIFY showDeviceDataChanged)
    // The unit's data read-only, as the manager hands it out.
    Q_PROPERTY(ReadOnlyButtonConfiguration* buttons READ buttons NOTIFY buttonsChanged)
    Q_PROPERTY(ButtonConfiguration* cachedButtons READ cachedButtons NOTIFY cachedButtonsChanged)
    Q_PROPERTY(ReadOnlySetlistDatabase* setlists READ setlists NOTIFY setlistsChanged)
    Q_PROPERTY(SetlistDatabase* cachedSetlists READ cachedSetlists NOTIFY cachedSetlistsChanged)
    Q_PROPERTY(bool padsModified READ padsModified NOTIFY padsModifiedChanged)
    Q_PROPERTY(bool setlistsModified READ setlistsModified NOTIFY setlistsModifiedChanged)
    Q_PROPERTY(bool configModified READ configModified NOTIFY configModifiedChanged)
    // Whether the unit's content has been read and no read runs; a test sets it.
    Q_PROPERTY(bool canSendToUnit MEMBER m_canSendToUnit NOTIFY canSendToUnitChanged)
    // Set by each write, as the manager's is while the unit has not answered; a test clears it.
    Q_PROPERTY(bool writeRunning MEMBER m_writeRunning NOTIFY writeRunningChanged)
    Q_PROPERTY(int theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(int brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(int kalMode READ kalMode WRITE setKalMode NOTIFY kalModeChanged)
    Q_PROPERTY(int altDisplay READ altDisplay WRITE setAltDisplay NOTIFY altDisplayChanged)
    Q_PROPERTY(
        bool errorOnDuplicate READ errorOnDuplicate WRITE setErrorOnDuplicate NOTIFY errorOnDuplicateChanged)
    Q_PROPERTY(
        bool showTrackNumber READ showTrackNumber WRITE setShowTrackNumber NOTIFY showTrackNumberChanged)
    Q_PROPERTY(bool midiInActive READ midiInActive WRITE setMidiInActive NOTIFY midiInActiveChanged)
    Q_PROPERTY(bool loopOnBeat READ loopOnBeat WRITE setLoopOnBeat NOTIFY loopOnBeatChanged)
    Q_PROPERTY(int bankIndex READ bankIndex WRITE setBankIndex NOTIFY bankIndexChanged)
    Q_PROPERTY(bool bankLock READ bankLock WRITE setBankLock NOTIFY bankLockChanged)
    Q_PROPERTY(int bankLockNumber READ bankLockNumber WRITE setBankLockNumber NOTIFY bankLockNumberChanged)
    Q_PROPERTY(QVariantList loopCreate READ loopCreate WRITE setLoopCreate NOTIFY loopCreateChanged)
    Q_PROPERTY(QStringList transferFailures MEMBER m_transferFailures NOTIFY transferFailuresChanged)
    // A test sets it as a confirmed write or an import would.
    Q_PROPERTY(QString unitNamesNotice MEMBER m_unitNamesNotice NOTIFY unitNamesNoticeChanged)

public:
    explicit StandInKalderManager(QObject* parent = nullptr);

    Q_INVOKABLE void dismissDeviceDataConflict();
    // The flags come in the same order as in deviceDataConflictDetected(), so a handler can pass
    // them straight on. All are bool, so a swapped pair would still compile.
    Q_INVOKABLE void adoptDeviceData(bool pads, bool setlists, bool config);

    QString configSelectedDeviceId() const { return m_configSelectedDeviceId; }
    void setConfigSelectedDeviceId(const QString& id);
    bool showDeviceData() const { return m_showDeviceData; }
    void setShowDeviceData(bool show);
    // QML reads these pointers again only after their notify signals. Replacing a model therefore
    // has to be followed by the signals of the four accessors, or the views keep using the old
    // objects.
    ReadOnlyButtonConfiguration* buttons() const;
    ButtonConfiguration* cachedButtons() const;
    ReadOnlySetlistDatabase* setlists() const;
    SetlistDatabase* cachedSetlists() const;
    bool padsModified() const { return m_padsModified; }
    bool setlistsModified() const { return m_setlistsModified; }
    bool configModified() const { return m_configModified; }

    // Unlike the flags above, the settings from theme to loopCreate have no field of their own in
    // this class.
    int theme() const;
    int brightness() const;
    int kalMode() const;
    int altDisplay() const;
    bool errorOnDuplicate() const;
    bool showTrackNumber() const;
    bool midiInActive() const;
    bool loopOnBeat() const;
    int bankIndex() const;
    bool bankLock() const;
    int bankLockNumber() const;
    QVariantList loopCreate() const;
    // reset() reaches these setters through setProperty() while walking a hash, so their order is
    // unspecified. None may rely on another having run first: bankLock can be restored before or
    // after bankLockNumber.
    void setTheme(int value);
    void setBrightness(int value);
    void setKalMode(int value);
    void setAltDisplay(int value);
    void setErrorOnDuplicate(bool value);
    void setShowTrackNumber(bool value);
    void setMidiInActive(bool value);
    void setLoopOnBeat(bool value);
    void setBankIndex(int value);
    void setBankLock(bool value);
    void setBankLockNumber(int value);
    void setLoopCreate(const QVariantList& value);

    // This is a method without a notify signal, so a QML binding that calls it is evaluated again
    // only when something else the binding reads has changed.
    Q_INVOKABLE bool isButtonModified(int buttonIndex) const;
    // The application's own rule, so the views' previews are the real ones.
    Q_INVOKABLE QVariantMap unitTextForm(const QString& field, const QString& text) const;
    Q_INVOKABLE void dismissUnitNamesNotice();
    Q_INVOKABLE void copyDeviceToCache();
    Q_INVOKABLE void writePads();
    Q_INVOKABLE void writeSetlist();
    Q_INVOKABLE void writeConfiguration();
    Q_INVOKABLE void sendDisplaySelection(uint displaySelection);
    Q_INVOKABLE bool exportDataModelToFile(const QString& filePath);
    Q_INVOKABLE bool importSelectiveFromFile(
        const QString& filePath, bool importPads, bool importSetlists, bool importConfig);

    // For tests: the unit's own model, changed as if read from the unit; then
    // announce it with unitDataArrived().
    Q_INVOKABLE KalderDataModel* unitModel() const { return m_unit; }
    // Null once the model has been deleted, because the guarded pointer clears itself. An object
    // returned to QML from an invokable falls to the JavaScript garbage collector if it has
    // neither a parent nor an explicit ownership, so both models need one of the two.
    Q_INVOKABLE KalderDataModel* editedModel() const { return m_edited; }
    Q_INVOKABLE void unitDataArrived();

signals:
    void deviceDataConflictDetected(bool pads, bool setlists, bool config);
    void deviceDataConflictWithdrawn();
    // Shared by three properties, so each write that changes one of them re-evaluates the bindings
    // on all. Setting the total from 0 to 10 and then the remaining count from 0 to 4 emits it
    // twice, and at the first emission a binding sees 10 and 0.
    void readAllProgressChanged();
    void transferFailuresChanged();
    void unitNamesNoticeChanged();
    void importStatsReady(int buttons, int setlists, int params);
    void importNoteReady(const QString& note);
    void exportStatsReady(int buttons, int setlists, int params);

    void configSelectedDeviceIdChanged();
    void showDeviceDataChanged();
    void buttonsChanged();
    void cachedButtonsChanged();
    void setlistsChanged();
    void cachedSetlistsChanged();
    void padsModifiedChanged();
    void setlistsModifiedChanged();
    void configModifiedChanged();
    void canSendToUnitChanged();
    void writeRunningChanged();
    void themeChanged();
    void brightnessChanged();
    void kalModeChanged();
    void altDisplayChanged();
    void errorOnDuplicateChanged();
    void showTrackNumberChanged();
    void midiInActiveChanged();
    void loopOnBeatChanged();
    void bankIndexChanged();
    void bankLockChanged();
    void bankLockNumberChanged();
    void loopCreateChanged();

protected:
    // Runs after the writable properties are back and before the call record is cleared, so
    // anything it records is dropped. The models and the modified flags have no WRITE accessor,
    // which leaves them out of the captured defaults.
    void onReset() override;

private:
    void startWrite();
    void loadFreshModels();
    void connectEditedModel();
    void recomputeFlags();
    void emitConfigSignals();
    DeviceConfiguration* shownConfig() const;
    DeviceConfiguration* editedConfig() const;
    // The second parameter accepts only signals of this class without arguments, so giving a
    // setting's signal a parameter would stop it from matching. As a template, it must be defined
    // where its callers can see it.
    template <typename Setter> void editConfig(Setter set, void (StandInKalderManager::*signal)());

    // For a MEMBER property, a write through the property system emits the notify signal if the
    // value changed. An assignment to the field in C++ emits nothing, so code in this class has to
    // emit the signal itself.
    bool m_isReadAllInProgress = false;
    QStringList m_transferFailures;
    QString m_unitNamesNotice;
    int m_readAllTotalCommandCount = 0;
    int m_readAllRemainingCommandCount = 0;

    QString m_configSelectedDeviceId;
    bool m_showDeviceData = false;
    bool m_padsModified = false;
    bool m_setlistsModified = false;
    bool m_configModified = false;
    bool m_canSendToUnit = true;
    bool m_writeRunning = false;
    // Guarded pointers do not own the models. They turn null when a model is destroyed, so code
    // that may run while models are being replaced has to check them.
    QPointer<KalderDataModel> m_unit;
    QPointer<KalderDataModel> m_edited;
};
