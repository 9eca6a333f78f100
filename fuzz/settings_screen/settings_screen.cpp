// The settings file as the start screens it, before anything reads a setting:
// whatever the bytes, what the screen leaves is a file Qt's reader reads
// without a format error, that a second screen leaves as it is, and the file
// as it was is kept beside it whenever the screen changed anything.
#include "app/settings/SettingsFileScreen.h"
#include "support/FuzzInput.h"
#include "support/SettingsFile.h"

#include <QDateTime>
#include <QFile>
#include <QSettings>

namespace {
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Qt's reader status for these bytes. Read from a file of their own whose time
// moves on with every input: QSettings rereads a file only when its size or
// time changed, and two screened files may share both.
QSettings::Status readerStatus(const QByteArray& bytes)
{
    static const QString path = QSettings().fileName() + QStringLiteral(".check");
    static QDateTime stamp = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    stamp = stamp.addSecs(1);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !file.flush() || !file.setFileTime(stamp, QFileDevice::FileModificationTime))
        FuzzInput::fail("cannot write the file to check");
    file.close();
    return FuzzInput::quietly([] {
        const QSettings settings(path, QSettings::IniFormat);
        (void)settings.allKeys();
        return settings.status();
    });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    SettingsFile::replaceWith(input.bytes());
    const QString path = QSettings().fileName();
    QFile::remove(path + SettingsFileScreen::kSetAsideSuffix);

    const SettingsFileScreen::Outcome outcome = SettingsFileScreen::screen(path);
    if (outcome.changedFile() && readAll(path + SettingsFileScreen::kSetAsideSuffix) != input.bytes())
        FuzzInput::fail("the file as it was is not kept beside the screened one");
    if (outcome.tooLarge)
        return 0;
    const QByteArray screened = readAll(path);
    if (screened.size() > input.bytes().size())
        FuzzInput::fail("the screen made the file larger");
    if (!outcome.changedFile() && screened != input.bytes())
        FuzzInput::fail("the screen changed a file it found nothing in");
    if (!SettingsFileScreen::screen(path).leftOut.isEmpty())
        FuzzInput::fail("a second screen still finds damage");
    if (readerStatus(screened) != QSettings::NoError)
        FuzzInput::fail("Qt's reader finds a format error in the screened file");
    return 0;
}
