/*
 * Records an orderly quit in the settings, with a note file as the fallback when they cannot be
 * written. The note holds the settings file's name, and at the next start
 * takeUnrecordedCleanExit() reads it, deletes it and compares that name with its own settings
 * file.
 */
#include "app/shell/CleanExitRecord.h"

#include "app/shell/ApplicationController.h"
#include "app/shell/SingleApplication.h"
#include "files/BoundedRead.h"
#include "files/ReplaceFile.h"
#include "settings/SettingsWriteCheck.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSettings>

Q_LOGGING_CATEGORY(lcCleanExit, "app.controller")

namespace {
// A settings file name is a path; anything longer in the note is not ours.
constexpr qint64 kMaxNoteBytes = 4096;
} // namespace

QString CleanExitRecord::notePath()
{
    const QString folder = SingleApplication::userRuntimeFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + kUnrecordedNoteName;
}

bool CleanExitRecord::recordCleanExit()
{
    QSettings settings;
    const QString key = QLatin1String(ApplicationController::kCleanExitKey);
    settings.setValue(key, true);
    if (SettingsWriteCheck::commit(settings, key)) {
        // A note of an earlier quit says nothing of this one.
        if (const QString note = notePath(); !note.isEmpty())
            QFile::remove(note);
        return true;
    }
    const QString note = notePath();
    QString reason = QStringLiteral("no run folder");
    // With no run folder the write is skipped and the reason keeps its initial text for the log.
    const bool noted = !note.isEmpty() && ReplaceFile::write(note, settings.fileName().toUtf8(), &reason);
    qCCritical(lcCleanExit).noquote()
        << "This session quits in order, but its clean exit could not be recorded in" << settings.fileName()
        << (noted ? QStringLiteral("- noted in %1 for the next start").arg(note)
                  : QStringLiteral("- nor noted in the run folder (%1)").arg(reason));
    return false;
}

bool CleanExitRecord::takeUnrecordedCleanExit()
{
    const QString note = notePath();
    if (note.isEmpty())
        return false;
    QFile file(note);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = BoundedRead::read(file, kMaxNoteBytes);
    file.close();
    // Removed before the comparison, so a note naming another settings file is used up as well and
    // gives false.
    if (!file.remove()) {
        qCWarning(lcCleanExit) << "Cannot remove" << note
                               << "- the last run's unrecorded clean exit is not trusted";
        return false;
    }
    return text == QSettings().fileName().toUtf8();
}
