// Quick Tests of the views and shared controls. Every test file gets an engine of
// its own with fresh stand-in services under the module's singleton names;
// TALVIX_QML_OMIT_SERVICES names optional services to leave absent.
#include "AppHarness.h"
#include "UrlOpenRecorder.h"

#include "app/standin/StandInServices.h"
#include "app/ui/TintedSvgImageProvider.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

class QmlTestSetup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // The application's identity: the views' settings objects use its store.
        QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
        QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
        const QString omitted = qEnvironmentVariable("TALVIX_QML_OMIT_SERVICES");
        StandInServices::registerSingletons(omitted.split(QLatin1Char(','), Qt::SkipEmptyParts));
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        TintedSvgImageProvider::installOn(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("StandIns"), StandInServices::of(engine));
        engine->rootContext()->setContextProperty(QStringLiteral("AppHarness"), new AppHarness(engine));
        engine->rootContext()->setContextProperty(QStringLiteral("OpenedUrls"), new UrlOpenRecorder(engine));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(tst_qml, QmlTestSetup)

#include "tst_qml.moc"
