#include "AppHarness.h"

#include "app/standin/StandInServices.h"
#include "app/ui/TintedSvgImageProvider.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>

namespace {
const char kRootView[] = "qrc:/TalvixLink/TalvixLinkContent/App.qml";
}

AppHarness::AppHarness(QObject* parent)
    : QObject(parent)
{
}

AppHarness::~AppHarness()
{
    destroyApp();
}

QObject* AppHarness::createApp()
{
    destroyApp();
    m_quitCount = 0;
    m_warnings.clear();

    m_engine = new QQmlEngine;
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    TintedSvgImageProvider::installOn(m_engine);
    connect(m_engine, &QQmlEngine::quit, this, [this] {
        ++m_quitCount;
        emit quitCountChanged();
    });
    connect(m_engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError>& errors) {
        for (const QQmlError& error : errors)
            m_warnings.append(error.toString());
        emit warningsChanged();
    });

    QQmlComponent component(m_engine, QUrl(QString::fromLatin1(kRootView)));
    m_window = component.create();
    if (!m_window) {
        for (const QQmlError& error : component.errors())
            m_warnings.append(error.toString());
        emit warningsChanged();
        // The engine stays alive after a failed load, until the next destroyApp().
        return nullptr;
    }
    // A parentless object returned from an invokable method would otherwise pass to the JavaScript
    // garbage collector, which could delete the window during a test.
    QQmlEngine::setObjectOwnership(m_window, QQmlEngine::CppOwnership);
    return m_window;
}

void AppHarness::destroyApp()
{
    // The window goes before the engine that runs its bindings. Both members are QPointers and
    // become null on deletion, so a repeated call does nothing.
    delete m_window;
    delete m_engine;
}

QObject* AppHarness::service(const QString& name) const
{
    return m_engine ? StandInServices::of(m_engine)->service(name) : nullptr;
}

QObject* AppHarness::systemTray() const
{
    return m_engine ? StandInServices::of(m_engine)->systemTray() : nullptr;
}

QString AppHarness::scratchPath(const QString& relative)
{
    if (!m_scratch)
        m_scratch = std::make_unique<QTemporaryDir>();
    return m_scratch->filePath(relative);
}

QString AppHarness::makeFolder(const QString& relative)
{
    const QString path = scratchPath(relative);
    return QDir().mkpath(path) ? path : QString();
}

QString AppHarness::scratchDir()
{
    if (!m_scratch)
        m_scratch = std::make_unique<QTemporaryDir>();
    return m_scratch->path();
}

bool AppHarness::fileExists(const QString& path) const
{
    return QFileInfo::exists(path);
}
