#pragma once

#include <QString>

// The clean-exit mark of a run: "app/cleanExit" in the settings, set false at
// start and true by the quit hook. A quit whose settings file could not take
// that write says so in the log and leaves a note in the user's run folder, so
// that the next start does not take an orderly quit for a crash.
class CleanExitRecord
{
public:
    // In the run folder: the settings file whose clean exit could not be written.
    static inline const QString kUnrecordedNoteName = QStringLiteral("TalvixLink.cleanExitUnrecorded");

    CleanExitRecord() = delete;

    // The quit hook's write; false when the settings file did not take it, the
    // fact then logged and noted in the run folder where it can be.
    static bool recordCleanExit();
    // At start: whether the last run left the note for this settings file.
    // The note is taken away; one that cannot be removed is not trusted, so a
    // later crash is never hidden behind it.
    static bool takeUnrecordedCleanExit();

    // The note's place; empty when the user has no run folder of their own.
    static QString notePath();
};
