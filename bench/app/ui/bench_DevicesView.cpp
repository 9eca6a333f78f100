// The devices page under a full device list: 32 tracked units, 4 units in DFU
// mode (2 matched to tracked units) and 64 free MIDI pairs.
//
//   BM_DeviceListRebuild      one availableDevicesChanged: both lists fetched,
//                             the known list merged, every card created anew.
//                             Target: median under 50 ms.
//   BM_NicknameChangeLookups  one deviceNicknameChanged; counter lookups_per_card
//                             is the nickname lookups made divided by the known
//                             cards shown. Target: exactly 1.
//
//   ./bench_DevicesView
#include "app/standin/StandInServices.h"
#include "app/ui/TintedSvgImageProvider.h"

#include "UiBenchmark.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>

#include <algorithm>
#include <memory>

namespace {
constexpr int kTrackedUnits = 32;
constexpr int kDfuDevices = 4;
constexpr int kMatchedDfuDevices = 2;
constexpr int kFreePairs = 64;
constexpr int kPairGroups = 4;
constexpr int kRepetitions = 15;

const char kPage[] = R"(
import QtQuick
import "qrc:/TalvixLink/TalvixLinkContent/views/Device"
DevicesView { width: 1280; height: 760 }
)";

QString serialOf(int unit)
{
    return QString::number(1000000 + unit);
}

struct Page
{
    QQmlEngine engine;
    QObject* controller = nullptr;
    std::unique_ptr<QObject> view;
    QString error;

    Page()
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        TintedSvgImageProvider::installOn(&engine);
        StandInServices* services = StandInServices::of(&engine);
        controller = services->service(QStringLiteral("ApplicationController"));
        fill(services);
        QQmlComponent component(&engine);
        component.setData(kPage, QUrl(QStringLiteral("qrc:/bench_DevicesView.qml")));
        view.reset(component.create());
        if (!view)
            error = component.errorString();
    }

    void fill(StandInServices* services)
    {
        QVariantList tracked;
        QVariantMap nicknames;
        for (int unit = 0; unit < kTrackedUnits; ++unit) {
            tracked.append(QVariantMap { { "persistentId", QStringLiteral("usb:%1").arg(unit) },
                { "displayName", QStringLiteral("Kalder") }, { "subtitle", QStringLiteral("Port B · USB") },
                { "serialNumber", serialOf(unit) }, { "firmwareVersion", QStringLiteral("2.0.0") },
                { "status", 1 }, { "iconKind", 0 }, { "source", QStringLiteral("usb") },
                { "transportType", QStringLiteral("usb") }, { "role", 1 },
                { "connectedPort", QStringLiteral("USB-B") }, { "isCompatible", true },
                { "isFirmwareOutdated", false } });
            nicknames.insert(serialOf(unit), QStringLiteral("Unit %1").arg(unit));
        }
        QVariantList pairs;
        for (int pair = 0; pair < kFreePairs; ++pair) {
            const QString name = QStringLiteral("Bus %1").arg(pair);
            pairs.append(QVariantMap { { "persistentId", QString() }, { "displayName", name },
                { "subtitle", QStringLiteral("IAC Bus · IN/OUT") }, { "status", 0 }, { "iconKind", 1 },
                { "source", QStringLiteral("available") }, { "transportType", QStringLiteral("iac") },
                { "inputPort", name }, { "outputPort", name }, { "role", 0 },
                { "deviceGroupName", QStringLiteral("Group %1").arg(pair % kPairGroups) } });
        }
        QVariantList dfuRows;
        QVariantMap matches;
        for (int device = 0; device < kDfuDevices; ++device) {
            const QString id = QStringLiteral("dfu:sn:D%1").arg(device);
            dfuRows.append(QVariantMap { { "persistentId", id },
                { "displayName", QStringLiteral("DFU Device (S/N: D%1)").arg(device) },
                { "serialNumber", QStringLiteral("D%1").arg(device) } });
            if (device < kMatchedDfuDevices)
                matches.insert(id, serialOf(device));
        }
        controller->setProperty("trackedRows", tracked);
        controller->setProperty("midiPairs", pairs);
        controller->setProperty("nicknames", nicknames);
        controller->setProperty("matchedSerials", matches);
        QObject* updateModule = services->service(QStringLiteral("UpdateModule"));
        updateModule->property("dfuDeviceListModel").value<QObject*>()->setProperty("rows", dfuRows);
    }

    int knownCards() const { return view->property("knownDevices").toList().size(); }
    int cardsShown(const char* repeater) const
    {
        const QObject* found = view->findChild<QObject*>(QLatin1String(repeater));
        return found ? found->property("count").toInt() : -1;
    }
};

void BM_DeviceListRebuild(benchmark::State& state)
{
    Page page;
    if (!page.view) {
        state.SkipWithError(qPrintable(page.error));
        return;
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QMetaObject::invokeMethod(page.controller, "availableDevicesChanged");
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        // Cards of the previous list are deleted outside the measured call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["known_cards"] = page.cardsShown("knownRepeater");
    state.counters["pair_groups"] = page.cardsShown("groupRepeater");
}

void BM_NicknameChangeLookups(benchmark::State& state)
{
    Page page;
    if (!page.view) {
        state.SkipWithError(qPrintable(page.error));
        return;
    }
    int lookups = 0;
    for (auto _ : state) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QMetaObject::invokeMethod(page.controller, "clearCalls");
        QElapsedTimer clock;
        clock.start();
        QMetaObject::invokeMethod(
            page.controller, "deviceNicknameChanged", Q_ARG(QString, QStringLiteral("x")));
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        QMetaObject::invokeMethod(page.controller, "callCount", Q_RETURN_ARG(int, lookups),
            Q_ARG(QString, QStringLiteral("getNicknameForSerial")));
    }
    state.counters["lookups"] = lookups;
    state.counters["known_cards"] = page.knownCards();
    state.counters["lookups_per_card"] = double(lookups) / page.knownCards();
}
} // namespace

int main(int argc, char** argv)
{
    return uibench::runOnStandIns(argc, argv,
        { { "BM_DeviceListRebuild", BM_DeviceListRebuild },
            { "BM_NicknameChangeLookups", BM_NicknameChangeLookups } },
        kRepetitions, benchmark::kMillisecond);
}
