/*
 * Registers one object as the QDesktopServices handler for a fixed set of schemes, records each
 * URL it is given, and removes the handlers when destroyed.
 */
#include "UrlOpenRecorder.h"

#include <QDesktopServices>

namespace {
QStringList recordedSchemes()
{
    return { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
        QStringLiteral("file"), QStringLiteral("javascript"), QStringLiteral("x-custom") };
}
} // namespace

UrlOpenRecorder::UrlOpenRecorder(QObject* parent)
    : QObject(parent)
{
    // The handler is looked up by name, so renaming open() would compile but break the recording.
    for (const QString& scheme : recordedSchemes())
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlOpenRecorder::~UrlOpenRecorder()
{
    for (const QString& scheme : recordedSchemes())
        QDesktopServices::unsetUrlHandler(scheme);
}

void UrlOpenRecorder::clear()
{
    m_opened.clear();
    emit openedChanged();
}

void UrlOpenRecorder::open(const QUrl& url)
{
    m_opened.append(url.toString());
    emit openedChanged();
}
