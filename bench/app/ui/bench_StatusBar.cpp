// The status bar and the licence pop-up on the GUI thread, against the stand-in
// services, with a unit bridged to Pro Tools and a read-all running.
//
//   BM_RttUpdate          one protoolsRttChanged with new figures: every bound
//                         item of the round-trip bar re-evaluated. Target: median
//                         under 1 ms (below 1 % of the manager's 100 ms poll).
//   BM_ReadAllUpdate      one readAllProgressChanged with one more command done.
//                         Target: median under 1 ms.
//   BM_LicenceFirstOpen   the first opening: the page read and rewritten.
//   BM_LicenceLaterOpen   a later opening; counter reads is the number of times
//                         the page was read during it. Target: 0.
//
//   ./bench_StatusBar
#include "app/standin/StandInServices.h"
#include "app/ui/TintedSvgImageProvider.h"

#include "UiBenchmark.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>

#include <algorithm>
#include <memory>

namespace {
constexpr int kRepetitions = 15;
constexpr int kUpdatesPerRepetition = 100;
constexpr int kProToolsDaw = 2;
constexpr int kReadAllCommands = 100000;
const char kLicencePage[] = ":/TalvixLink/TalvixLinkContent/assets/LICENCE.html";

const char kLayout[] = R"(
import QtQuick
import "qrc:/TalvixLink/TalvixLinkContent/views"
MainLayout { width: 1280; height: 800 }
)";

// A pop-up opens only inside a window.
const char kSettings[] = R"(
import QtQuick
import QtQuick.Window
import "qrc:/TalvixLink/TalvixLinkContent/views"
Window {
    width: 1040; height: 760; visible: true
    SettingsView { anchors.fill: parent }
}
)";

struct View
{
    QQmlEngine engine;
    StandInServices* services = nullptr;
    std::unique_ptr<QObject> root;
    QString error;

    explicit View(const char* source)
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        TintedSvgImageProvider::installOn(&engine);
        services = StandInServices::of(&engine);
        QQmlComponent component(&engine);
        component.setData(source, QUrl(QStringLiteral("qrc:/bench_StatusBar.qml")));
        root.reset(component.create());
        if (!root)
            error = component.errorString();
    }

    QObject* service(const char* name) const { return services->service(QLatin1String(name)); }
};

// Each iteration is a batch of updates; the time reported is per update.
void BM_RttUpdate(benchmark::State& state)
{
    View view(kLayout);
    if (!view.root) {
        state.SkipWithError(qPrintable(view.error));
        return;
    }
    view.service("BridgeModule")->setProperty("currentDAW", kProToolsDaw);
    view.service("ApplicationController")->setProperty("isKalderConnected", true);
    QObject* rtt = view.service("BridgeModule")->property("dawBridgeController").value<QObject*>();
    const QObject* bar = view.root->findChild<QObject*>(QStringLiteral("rttStatusBar"));
    int step = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kUpdatesPerRepetition; ++i, ++step) {
            const double ms = 1.0 + (step % 200) / 10.0;
            rtt->setProperty("protoolsRttMs", ms);
            rtt->setProperty("protoolsRttMaxMs", std::max(ms, 20.0));
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9 / kUpdatesPerRepetition);
    }
    state.counters["bar_shown"] = bar && bar->property("visible").toBool();
}

void BM_ReadAllUpdate(benchmark::State& state)
{
    View view(kLayout);
    if (!view.root) {
        state.SkipWithError(qPrintable(view.error));
        return;
    }
    QObject* manager = view.service("KalderManager");
    manager->setProperty("readAllTotalCommandCount", kReadAllCommands);
    manager->setProperty("readAllRemainingCommandCount", kReadAllCommands);
    manager->setProperty("isReadAllInProgress", true);
    int remaining = kReadAllCommands;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kUpdatesPerRepetition; ++i) {
            if (--remaining == 0)
                remaining = kReadAllCommands;
            manager->setProperty("readAllRemainingCommandCount", remaining);
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9 / kUpdatesPerRepetition);
    }
    const QObject* row = view.root->findChild<QObject*>(QStringLiteral("readAllProgressRow"));
    state.counters["row_shown"] = row && row->property("visible").toBool();
}

QObject* licencePopup(const View& view)
{
    return view.root->findChild<QObject*>(QStringLiteral("licencePopup"));
}

// Until the pop-up reports itself opened: its text is loaded then.
void openPopup(QObject* popup)
{
    QMetaObject::invokeMethod(popup, "open");
    while (!popup->property("opened").toBool())
        QCoreApplication::processEvents();
}

void closePopup(QObject* popup)
{
    QMetaObject::invokeMethod(popup, "close");
    while (popup->property("visible").toBool())
        QCoreApplication::processEvents();
}

int licenceReads(const View& view)
{
    int reads = 0;
    QMetaObject::invokeMethod(view.service("ApplicationController"), "callCount", Q_RETURN_ARG(int, reads),
        Q_ARG(QString, QStringLiteral("licencePageText")));
    return reads;
}

// The stand-in answers with the page the application ships.
void shipLicence(const View& view)
{
    QFile page { QString::fromLatin1(kLicencePage) };
    if (page.open(QIODevice::ReadOnly))
        view.service("ApplicationController")->setProperty("licencePage", QString::fromUtf8(page.readAll()));
}

void BM_LicenceFirstOpen(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        View view(kSettings);
        if (!view.root) {
            state.SkipWithError(qPrintable(view.error));
            return;
        }
        shipLicence(view);
        QObject* popup = licencePopup(view);
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        openPopup(popup);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        closePopup(popup);
        state.counters["reads"] = licenceReads(view);
        state.counters["text_chars"] = popup->property("licenceText").toString().size();
    }
}

void BM_LicenceLaterOpen(benchmark::State& state)
{
    View view(kSettings);
    if (!view.root) {
        state.SkipWithError(qPrintable(view.error));
        return;
    }
    shipLicence(view);
    QObject* popup = licencePopup(view);
    openPopup(popup);
    closePopup(popup);
    const int readsBefore = licenceReads(view);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        openPopup(popup);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        closePopup(popup);
    }
    state.counters["reads"] = licenceReads(view) - readsBefore;
}
} // namespace

int main(int argc, char** argv)
{
    return uibench::runOnStandIns(argc, argv,
        { { "BM_RttUpdate", BM_RttUpdate }, { "BM_ReadAllUpdate", BM_ReadAllUpdate },
            { "BM_LicenceFirstOpen", BM_LicenceFirstOpen }, { "BM_LicenceLaterOpen", BM_LicenceLaterOpen } },
        kRepetitions, benchmark::kMicrosecond);
}
