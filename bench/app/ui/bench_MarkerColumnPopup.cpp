// The marker column mapping pop-up, open over a 500-row, 4-column clipboard
// table, on the GUI thread (median and maximum of 50 runs each):
//
//   BM_PopupTakesChangedTable  the table changes (another 500 rows) and the
//                              window renders its next frame. Target: under 16 ms.
//   BM_PopupRoleChoice         one role choice at a header, the frame included.
//                              Target: under 16 ms.
//
//   ./bench_MarkerColumnPopup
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
#include <QQuickWindow>

#include <algorithm>
#include <memory>

namespace {
constexpr int kRows = 500;
constexpr int kColumns = 4;
constexpr int kRepetitions = 50;
constexpr int kSecondsPerMinute = 60;

const char kWindow[] = R"(
import QtQuick
import "qrc:/TalvixLink/TalvixLinkContent/views/Bridge"
Window {
    width: 1280; height: 800; visible: true
    MarkerColumnMappingPopup {
        objectName: "popup"
        columnTypes: ["smpte", "text", "text", "text"]
        columnCount: 4
        suggestedNameCol: 1
        suggestedPosCol: 0
    }
}
)";

// The two variants differ only in the marker name: row 75 is "01:01:15:00", "Marker 75.0",
// "Comment 75", "4" in variant 0 and has "Marker 75.1" in variant 1. The row count stays at 500,
// so swapping tables changes contents, not size. The last row, 499, gives 01:08:19:00, so the
// minutes never run past two digits.
QVariantList table(int variant)
{
    QVariantList rows;
    for (int row = 0; row < kRows; ++row) {
        const QString position = QStringLiteral("01:%1:%2:00")
                                     .arg(row / kSecondsPerMinute, 2, 10, QLatin1Char('0'))
                                     .arg(row % kSecondsPerMinute, 2, 10, QLatin1Char('0'));
        // The cell order has to match the host QML: position in column 0 and name in column 1, as
        // the two suggested columns say, and as many cells as columnCount.
        rows.append(QStringList { position, QStringLiteral("Marker %1.%2").arg(row).arg(variant),
            QStringLiteral("Comment %1").arg(row), QStringLiteral("%1").arg(kColumns) });
    }
    return rows;
}

// Members are destroyed in reverse order, so the window goes before the engine that created it;
// keep engine declared first. popup points into the window's object tree and owns nothing. Both
// tables are built with the struct, which keeps their cost out of the timed loops.
struct Popup
{
    QQmlEngine engine;
    std::unique_ptr<QObject> window;
    QObject* popup = nullptr;
    QString error;
    QVariantList tables[2] = { table(0), table(1) };

    Popup()
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        TintedSvgImageProvider::installOn(&engine);
        StandInServices::of(&engine);
        QQmlComponent component(&engine);
        component.setData(kWindow, QUrl(QStringLiteral("qrc:/bench_MarkerColumnPopup.qml")));
        window.reset(component.create());
        if (!window) {
            error = component.errorString();
            // popup stays null on this path, and that is what the benchmarks test before they
            // report error.
            return;
        }
        popup = window->findChild<QObject*>(QStringLiteral("popup"));
        // Table 0 goes in before the pop-up opens, and the frame below is requested here too, so
        // the opening work falls outside the measurements.
        popup->setProperty("allRows", tables[0]);
        QMetaObject::invokeMethod(popup, "open");
        frame();
    }

    // Polish, sync and render of the next frame, as the GUI thread does them.
    void frame()
    {
        auto* quickWindow = qobject_cast<QQuickWindow*>(window.get());
        quickWindow->requestUpdate();
        QCoreApplication::processEvents();
    }
};

void BM_PopupTakesChangedTable(benchmark::State& state)
{
    Popup page;
    if (!page.popup) {
        state.SkipWithError(qPrintable(page.error));
        return;
    }
    int variant = 0;
    for (auto _ : state) {
        // Flipping before use makes the first run set table 1 over the table 0 set by the
        // constructor; from then on each run replaces the table with the other one.
        variant = 1 - variant;
        QElapsedTimer clock;
        clock.start();
        page.popup->setProperty("allRows", page.tables[variant]);
        // Read before the frame, so take_ms covers only the property write and whatever runs
        // synchronously from it, while the iteration time runs from the same start through the
        // frame. The counter is overwritten on each pass and ends up holding the last run's value.
        const double taken = clock.nsecsElapsed() / 1e9;
        page.frame();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        state.counters["take_ms"] = taken * 1e3;
        // processEvents() leaves deferred deletions pending, so objects released with
        // deleteLater() would pile up from run to run. They are flushed here, after the time has
        // been recorded.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["rows"] = page.popup->property("totalRowCount").toInt();
}

void BM_PopupRoleChoice(benchmark::State& state)
{
    Popup page;
    if (!page.popup) {
        state.SkipWithError(qPrintable(page.error));
        return;
    }
    // choice is flipped before its first use, so the dash is chosen first and "Marker name"
    // second, both at column 2.
    const QString roles[2] = { QStringLiteral("Marker name"), QStringLiteral("—") };
    int choice = 0;
    for (auto _ : state) {
        choice = 1 - choice;
        QElapsedTimer clock;
        clock.start();
        // Untyped parameters of a QML function are QVariant to the meta-object system, so the
        // arguments have to be passed as QVariant for the call to match.
        QMetaObject::invokeMethod(
            page.popup, "chooseRole", Q_ARG(QVariant, 2), Q_ARG(QVariant, roles[choice]));
        page.frame();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
    state.counters["can_import"] = page.popup->property("canImport").toBool() ? 1 : 0;
}
} // namespace

int main(int argc, char** argv)
{
    return uibench::runOnStandIns(argc, argv,
        { { "BM_PopupTakesChangedTable", BM_PopupTakesChangedTable },
            { "BM_PopupRoleChoice", BM_PopupRoleChoice } },
        kRepetitions, benchmark::kMillisecond);
}
