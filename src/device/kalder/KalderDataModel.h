#pragma once

#include "device/kalder/ButtonConfiguration.h"
#include "device/kalder/DeviceConfiguration.h"
#include "device/kalder/SetlistDatabase.h"
#include "device/kalder/UnitText.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

// One unit's whole configuration: global parameters, setlists and the 216 buttons, with
// a dirty flag, JSON load and save, a fixed-width image, validation and deep copies.
// A model belongs to one thread; it crosses threads only as its JSON text.
class KalderDataModel : public QObject
{
    Q_OBJECT
    // reset() replaces the records, so the views re-read them on dataLoaded.
    Q_PROPERTY(DeviceConfiguration* config READ config NOTIFY dataLoaded)
    Q_PROPERTY(SetlistDatabase* setlists READ setlists NOTIFY dataLoaded)
    Q_PROPERTY(ButtonConfiguration* buttons READ buttons NOTIFY dataLoaded)
    Q_PROPERTY(bool isDirty READ isDirty NOTIFY isDirtyChanged)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    // The three areas of a document: "config", "setLists" and "buttons".
    enum Area { AREA_CONFIG = 0x1, AREA_SETLISTS = 0x2, AREA_BUTTONS = 0x4 };
    Q_DECLARE_FLAGS(Areas, Area)

    static inline const QString Version = QStringLiteral("1.0.0");
    static inline const QString DefaultDocumentPath
        = QStringLiteral(":/TalvixLink/TalvixLinkContent/assets/kalder_data_model_default.json");
    // toDeviceFormat: the three blocks back to back; loadFromDevice reads the same layout.
    static constexpr int ConfigOffset = 0;
    static constexpr int SetlistsOffset = ConfigOffset + DeviceConfiguration::BinarySize;
    static constexpr int ButtonsOffset = SetlistsOffset + SetlistDatabase::BinarySize;
    static constexpr int DeviceImageSize = ButtonsOffset + ButtonConfiguration::BinarySize;
    // A whole model is some hundred KiB of JSON; a larger file is refused before it is parsed.
    static constexpr qint64 MaxDocumentBytes = 8 * 1024 * 1024;

    // What an accepted import read: its areas, the pad entries it holds (pads 0 to
    // padEntries - 1) and the configuration keys it holds.
    // A setlist of a file that holds more tracks than the unit does: the rest are left out.
    struct ShortenedSetlist
    {
        QString name;
        int tracksLeftOut = 0;
    };
    struct ImportedParts
    {
        Areas areas;
        int padEntries = 0;
        // The pad entries as the file holds them, so an import sets only their fields.
        QJsonArray padRecords;
        QStringList configKeys;
        // Names longer than the unit holds, read as it would hold them: cut to its width.
        QList<UnitText::Change> cutPadNames;
        QList<UnitText::Change> cutSetlistTexts;
        // Setlists past the number the unit holds, left out, by name.
        QStringList leftOutSetlists;
        // Setlists kept whose tracks past the unit's number were left out.
        QList<ShortenedSetlist> shortenedSetlists;
        // Values of the file the records refused (outside what they take, not a
        // whole number) and left as they were, each named with its place:
        // "Configuration: brightness 150 (takes 0 to 100)".
        QStringList refusedPadValues;
        QStringList refusedSetlistValues;
        QStringList refusedConfigValues;
    };

    explicit KalderDataModel(QObject* parent = nullptr);

    // A model held const is read-only down to its records.
    DeviceConfiguration* config() { return m_config; }
    const DeviceConfiguration* config() const { return m_config; }
    SetlistDatabase* setlists() { return m_setlists; }
    const SetlistDatabase* setlists() const { return m_setlists; }
    ButtonConfiguration* buttons() { return m_buttons; }
    const ButtonConfiguration* buttons() const { return m_buttons; }
    bool isDirty() const { return m_isDirty; }
    QString version() const { return Version; }

    Q_INVOKABLE bool loadFromJson(const QString& filePath);
    Q_INVOKABLE bool loadFromJsonString(const QString& jsonString);
    // The same, telling in `read` which areas the document held and were read.
    bool loadFromJsonString(const QString& jsonString, Areas* read);
    // The document as toJsonObject() makes it, already parsed.
    bool loadFromJsonObject(const QJsonObject& root, Areas* read = nullptr);
    QJsonObject toJsonObject() const;
    Q_INVOKABLE bool loadFromDevice(const QByteArray& deviceData);
    // A document the user chose to import. Refused with loadError, the model
    // unchanged, when it holds none of the three areas, or one of them with the
    // wrong type or without any of its records (a pad list without pads, setlists
    // without their list, a configuration without any of its values); otherwise
    // only the areas it holds are read, by the records' own rules, and the others
    // stay as they were. `held` receives the areas read, `parts` what of them.
    bool importFromJson(const QString& filePath, Areas* held = nullptr, ImportedParts* parts = nullptr);
    bool importFromJsonString(
        const QString& jsonString, Areas* held = nullptr, ImportedParts* parts = nullptr);
    Q_INVOKABLE QByteArray toDeviceFormat() const;
    // Writes atomically: on any failure the previous file stays and the model stays dirty.
    Q_INVOKABLE bool saveToJson(const QString& filePath);
    // The same, giving the reason of a failure.
    bool saveToJson(const QString& filePath, QString* reason);
    Q_INVOKABLE QString toJsonString() const;
    Q_INVOKABLE bool validate(QStringList& errors);
    Q_INVOKABLE bool validate();
    Q_INVOKABLE void markClean();
    Q_INVOKABLE void markDirty();
    Q_INVOKABLE void reset();

    KalderDataModel* clone(QObject* parent) const;
    void copyButtonsFrom(const KalderDataModel* other);
    void copySetlistsFrom(const KalderDataModel* other);
    void copyConfigFrom(const KalderDataModel* other);

signals:
    void isDirtyChanged();
    void dataLoaded();
    void loadError(const QString& error);
    void validationFailed(const QStringList& errors);

private:
    void connectChangeSignals();
    void fail(const QString& error);
    bool readFile(const QString& filePath, QByteArray* bytes);
    bool parseDocument(const QByteArray& utf8, QJsonObject* root);
    bool importDocument(const QByteArray& utf8, Areas* held, ImportedParts* parts);
    void finishLoad();

    DeviceConfiguration* m_config = nullptr;
    SetlistDatabase* m_setlists = nullptr;
    ButtonConfiguration* m_buttons = nullptr;
    bool m_isDirty = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(KalderDataModel::Areas)
