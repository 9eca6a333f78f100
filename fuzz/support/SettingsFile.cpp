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
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        FuzzInput::fail("cannot write the settings file");
    file.setFileTime(stamp, QFileDevice::FileModificationTime);
    file.close();
}
