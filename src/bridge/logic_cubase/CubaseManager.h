#pragma once

#include "bridge/logic_cubase/MarkerStore.h"

// Cubase's marker store, under "daw/cubase/markers", with the path of the last
// marker file read (in memory only).
class CubaseManager : public MarkerStore
{
    Q_OBJECT
public:
    static constexpr const char* kSettingsKey = "daw/cubase/markers";
    explicit CubaseManager(QObject* parent = nullptr);

    void setLastFilePath(const QString& path) { m_lastFilePath = path; }
    QString getLastFilePath() const override { return m_lastFilePath; }

private:
    QString m_lastFilePath;
};
