#include "settings/SettingsWriteCheck.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSettings>
#include <QThread>

Q_LOGGING_CATEGORY(lcSettingsWrite, "app.settings")

namespace {
const char* statusText(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError:
        return "no error";
    case QSettings::AccessError:
        return "the file cannot be written";
    case QSettings::FormatError:
        return "the file is not a valid settings file";
    }
    return "unknown error";
}
} // namespace

SettingsWriteCheck::SettingsWriteCheck(QObject* parent)
    : QObject(parent)
{
}

SettingsWriteCheck* SettingsWriteCheck::instance()
{
    // Lives as long as the process: a write may still come while it ends.
    static SettingsWriteCheck* check = [] {
        auto* created = new SettingsWriteCheck;
        if (QCoreApplication* app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return check;
}

bool SettingsWriteCheck::commit(QSettings& settings, const QString& what)
{
    settings.sync();
    const QSettings::Status status = settings.status();
    if (status == QSettings::NoError)
        return true;
    qCWarning(lcSettingsWrite).noquote()
        << QStringLiteral("Not saved: %1 — %2: %3")
               .arg(what, QString::fromLatin1(statusText(status)), settings.fileName());
    instance()->noteFailure(settings.fileName());
    return false;
}

void SettingsWriteCheck::noteFailure(const QString& fileName)
{
    {
        QMutexLocker locker(&m_lock);
        if (!m_failedFile.isEmpty())
            return;
        m_failedFile = fileName;
    }
    if (QThread::currentThread() == thread())
        emit writeFailed(fileName);
    else
        QMetaObject::invokeMethod(
            this, [this, fileName] { emit writeFailed(fileName); }, Qt::QueuedConnection);
}

QString SettingsWriteCheck::failedFile() const
{
    QMutexLocker locker(&m_lock);
    return m_failedFile;
}

void SettingsWriteCheck::reset()
{
    QMutexLocker locker(&m_lock);
    m_failedFile.clear();
}
