#include "SettingsFile.h"

#include "FuzzInput.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

void SettingsFile::replaceWith(const QByteArray& bytes)
{
    FuzzInput::ensureApplication();
    static const QString path = QSettings().fileName();
    // QSettings rereads a file whose size or time changed; a counter keeps the time moving.
    static QDateTime stamp = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    stamp = stamp.addSecs(1);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Written through before the time is set: a buffered write flushed at close
    // would stamp the file with the wall clock, which two inputs can share.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !file.flush() || !file.setFileTime(stamp, QFileDevice::FileModificationTime))
        FuzzInput::fail("cannot write the settings file");
    file.close();
}
