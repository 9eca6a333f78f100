// A QML window of the real-window check on its own (the pad editor, the layout
// walked through its states): the stand-in
// services as its singletons, every message on stderr with its level, and the
// centres of the controls the check clicks on stdout once the first frame is up.
// A second argument names a geometry probe file (GeometryProbe.h).
#include "GeometryProbe.h"
#include "app/standin/StandInServices.h"
#include "app/ui/TintedSvgImageProvider.h"

#include <QGuiApplication>
#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTextStream>

#include <cstdio>

namespace {
const char* levelTag(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "[debug]";
    case QtInfoMsg:
        return "[info]";
    case QtWarningMsg:
        return "[warn]";
    case QtCriticalMsg:
        return "[error]";
    case QtFatalMsg:
        return "[fatal]";
    }
    return "[log]";
}

void printMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    std::fprintf(stderr, "%s %s\n", levelTag(type), qPrintable(message));
    std::fflush(stderr);
}

const char* const kClicked[] = { "colorIndicator", "onArea", "shortPressMidiCheckbox" };
} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(printMessage);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication app(argc, argv);
    // The views' settings objects use the application's store, as in the application.
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: pad_panel_window <window.qml> [<geometry probe file>]\n");
        return 2;
    }
    StandInServices::registerSingletons();
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The layout's icons come through the tinting provider.
    TintedSvgImageProvider::installOn(&engine);
    engine.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    auto* window = engine.rootObjects().isEmpty() ? nullptr
                                                  : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window)
        return 1;
    if (argc > 2)
        new GeometryProbe(window, QString::fromLocal8Bit(argv[2]));
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window] {
        static bool reported = false;
        if (reported)
            return;
        reported = true;
        QTextStream out(stdout);
        for (const char* name : kClicked) {
            QVariant centre;
            QMetaObject::invokeMethod(window, "centreOf", Q_RETURN_ARG(QVariant, centre),
                Q_ARG(QVariant, QString::fromLatin1(name)));
            const QVariantList xy = centre.value<QJSValue>().toVariant().toList();
            out << name << ' ' << xy.value(0).toInt() << ' ' << xy.value(1).toInt() << '\n';
        }
        out << "ready" << Qt::endl;
    });
    return app.exec();
}
