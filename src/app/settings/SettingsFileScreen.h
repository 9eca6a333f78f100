#pragma once

#include <QString>
#include <QStringList>

// Qt's settings reader decodes every "@Variant(" value of a section (of the
// whole file, on a write) with no bound on the counts it declares: one such
// value in a hand-edited or damaged file makes it reserve gigabytes, and the
// program fails at every start. Run before anything reads the settings, the
// screen reads the file as Qt's reader does, checks each such value, and leaves
// out of the file only the lines whose value it cannot read within bounds; the
// file as it was is kept beside it.
class SettingsFileScreen
{
public:
    // Beside the settings file, the file as it was before lines were left out.
    static inline const QString kSetAsideSuffix = QStringLiteral(".unreadable");

    SettingsFileScreen() = delete;

    // Returns the keys ("section/key", as written in the file) left out of it.
    static QStringList screen(const QString& path);
    // The files QSettings() reads for the user: the application's and the organisation's.
    static QStringList screenUserSettings();
};
