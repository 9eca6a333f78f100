#pragma once

#include <QByteArray>

// The application's settings file, replaced by an input before a registry loads
// its stored entries, as if another run (or another hand) had written it.
class SettingsFile
{
public:
    SettingsFile() = delete;
    // Writes the bytes as the whole file and gives it a new modification time,
    // so the next QSettings reads it afresh.
    static void replaceWith(const QByteArray& bytes);
};
