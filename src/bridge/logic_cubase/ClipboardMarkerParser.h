#pragma once

#include "bridge/Marker.h"

#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QTimer;

using marker_t = Marker;

// Watches the clipboard for a marker table copied from Logic Pro (tab-separated,
// event positions shown as time), classifies its columns and builds markers from
// the name and position columns the user confirms. Clipboard text never goes to
// the log: every line there reaches the cloud log uploader.
class ClipboardMarkerParser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool clipboardValid READ clipboardValid NOTIFY clipboardValidChanged)
    Q_PROPERTY(int markerCount READ markerCount NOTIFY markerCountChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(int columnCount READ columnCount NOTIFY columnCountChanged)
    Q_PROPERTY(int suggestedNameColumn READ suggestedNameColumn NOTIFY suggestedNameColumnChanged)
    Q_PROPERTY(int suggestedPositionColumn READ suggestedPositionColumn NOTIFY suggestedPositionColumnChanged)
    Q_PROPERTY(QVariantList clipboardPreviewRows READ clipboardPreviewRows NOTIFY clipboardPreviewRowsChanged)
    Q_PROPERTY(QVariantList clipboardAllRows READ clipboardAllRows NOTIFY clipboardAllRowsChanged)
    Q_PROPERTY(QStringList columnTypes READ columnTypes NOTIFY columnTypesChanged)

public:
    struct SMPTETime
    {
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        int frames = 0;
        int subframes = 0;
        bool dropFrame = false; // written with ";": 29.97 drop-frame labels

        bool isValid() const;
        bool isZero() const;
        qint64 toTotalFrames(int fps) const;
        bool operator<(const SMPTETime& other) const;
    };

    explicit ClipboardMarkerParser(QObject* parent = nullptr);
    ~ClipboardMarkerParser() override;

    bool clipboardValid() const { return m_clipboardValid; }
    int markerCount() const { return m_markerCount; }
    QString statusMessage() const { return m_statusMessage; }
    int columnCount() const { return m_columnCount; }
    int suggestedNameColumn() const { return m_suggestedNameColumn; }
    int suggestedPositionColumn() const { return m_suggestedPositionColumn; }
    QVariantList clipboardPreviewRows() const { return m_previewRows; }
    QVariantList clipboardAllRows() const { return m_allRows; }
    QStringList columnTypes() const { return m_columnTypes; }

    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    QList<Marker> getParsedMarkersWithMapping(int nameColumn, int positionColumn) const;
    // Why the mapping gives no marker, in the user's words; empty when it gives some.
    QString noMarkerReason(int nameColumn, int positionColumn) const;

    Q_INVOKABLE void checkClipboard();

    void updateState(bool valid, int count, const QString& message);
    bool parseClipboardText(const QString& text);
    bool splitAndClassify(const QString& text);
    bool parseMarkerLine(const QString& line, Marker& marker);
    bool parseSMPTE(const QString& text, SMPTETime& time) const;
    QString classifyColumn(const QStringList& cells) const;
    bool isBeatBar(const QString& text) const;

    // The fixed conversion: 25 fps, 100 subframes a frame, 48000 samples a second;
    // drop-frame labels at 29.97 drop frame.
    static qint64 timecodeToSamples(const SMPTETime& time);

signals:
    void clipboardValidChanged(bool valid);
    void markerCountChanged(int count);
    void statusMessageChanged(const QString& message);
    void markersReady(const QList<marker_t>& markers);
    void columnCountChanged(int count);
    void suggestedNameColumnChanged(int col);
    void suggestedPositionColumnChanged(int col);
    void clipboardPreviewRowsChanged();
    void clipboardAllRowsChanged();
    void columnTypesChanged();

private slots:
    void onClipboardChanged();

private:
    static QStringList splitLines(const QString& text);
    QList<Marker> mappedMarkers(int nameColumn, int positionColumn, bool logged) const;
    void applyInvalid(const QString& message);

    bool m_enabled = false;
    QTimer* m_pollTimer = nullptr;
    QString m_lastText;

    bool m_clipboardValid = false;
    int m_markerCount = 0;
    QString m_statusMessage;
    int m_columnCount = 0;
    int m_suggestedNameColumn = -1;
    int m_suggestedPositionColumn = -1;
    QVariantList m_previewRows;
    QVariantList m_allRows;
    QStringList m_columnTypes;

    QList<QStringList> m_tableRows;
    int m_headerRows = 0; // a heading line at the top of the table
    QList<Marker> m_lineMarkers;

    const QRegularExpression m_timecodePattern;
    const QRegularExpression m_timecodeShapePattern;
    const QRegularExpression m_beatBarPattern;
    const QRegularExpression m_lockPattern;
};
