#pragma once

#include <QObject>
#include <QString>

// Font faces the views take from the platform rather than from the application's
// own files: the system's fixed-pitch face for serials, versions, ids and positions.
class ViewFonts : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString fixedFamily READ fixedFamily CONSTANT)

public:
    explicit ViewFonts(QObject* parent = nullptr);

    QString fixedFamily() const;

    // Makes the singleton "ViewFonts" of the views' module known; once per process.
    static void registerType();
};
