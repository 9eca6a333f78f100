// Device threads query the registry while the GUI thread swaps documents in.
// Built with -DTALVIX_TSAN=ON this also runs under ThreadSanitizer (label "tsan").

#include "support/update/RegistryDocuments.h"
#include "registry/CompatibilityRegistry.h"

#include <QtCore/QJsonArray>
#include <QtCore/QLoggingCategory>
#include <QtTest/QtTest>

#include <atomic>
#include <thread>

using Registry = CompatibilityRegistry;
namespace Docs = RegistryDocuments;

namespace {

constexpr int kReaderThreads = 4;
constexpr int kSwaps = 200;

// Two documents of one schema version that answer every question differently,
// so a reader that saw parts of both would get a mixed, empty or wrong answer.
QByteArray generation(const QString& firmware, const QString& script)
{
    // Paths and checksums are built from the version, so a reader can test an answer against
    // itself: 6.3.8 must come with "fw/6.3.8", whichever document is loaded.
    const QJsonObject scriptEntry { { "version", script }, { "path", "/s/" + script },
        { "checksum", "sha256:" + script } };
    const QJsonObject scriptAxis { { "pairs", QJsonObject { { firmware, QJsonArray { script } } } },
        { "available_scripts", QJsonObject { { script, scriptEntry } } } };
    const QJsonObject appAxis { { "pairs", QJsonObject { { "1.2.0", QJsonArray { firmware } } } } };
    const QJsonObject firmwareEntry { { "path", "fw/" + firmware }, { "checksum", "sha256:" + firmware } };

    // Both documents carry 2.0.48, so neither swap direction is a step back in version. The stamp
    // comes last, after the axes and firmware are in place, because it has to match the final
    // content.
    QJsonObject document = Docs::minimal("2.0.48");
    document.insert(
        "axes", QJsonObject { { "app_firmware", appAxis }, { "firmware_ableton_script", scriptAxis } });
    document.insert("firmware", QJsonObject { { firmware, firmwareEntry } });
    return Docs::stampedBytes(document);
}

} // namespace

// Four reader threads query one registry while the test's own thread reloads it 200 times. Readers
// do not assert; they count inconsistent answers in an atomic, which is compared with zero after
// they have been joined.
class tst_CompatibilityRegistryConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void queriesNeverSeeAMixtureWhileDocumentsAreSwapped();
};

void tst_CompatibilityRegistryConcurrency::queriesNeverSeeAMixtureWhileDocumentsAreSwapped()
{
    // Silences info and debug output of this category so that the reloads do not flood the log;
    // the rules apply to the whole process.
    QLoggingCategory::setFilterRules(QStringLiteral("device.compatibility.info=false\n"
                                                    "device.compatibility.debug=false"));
    const QByteArray first = generation("6.3.8", "3.1.7");
    const QByteArray second = generation("6.4.0", "3.2.0");

    Registry registry;
    QVERIFY(registry.loadFromData(first, Registry::LocalCache));

    std::atomic<bool> stop { false };
    std::atomic<int> mixtures { 0 };
    std::atomic<int> answers { 0 };
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaderThreads; ++i) {
        readers.emplace_back([&] {
            // Relaxed order is enough, since the flag publishes no other data; the join is what
            // orders the readers' work before the final checks.
            while (!stop.load(std::memory_order_relaxed)) {
                const auto firmware = registry.latestAvailableFirmwareForApp("1.2.0");
                // These are two separate calls, and a swap may fall between them. Firmware 6.3.8
                // taken from the first document has no pair in the second, so an empty script is a
                // legal answer.
                const auto script
                    = registry.availableScriptForFirmware("firmware_ableton_script", firmware.version);
                const bool firstGeneration = firmware.version == "6.3.8";
                // Version and path come from one call and must agree. The later calls may already
                // see another document, so they test facts that hold in both: one firmware for
                // 1.2.0, loaded, and version 2.0.48.
                const bool consistent = (firstGeneration || firmware.version == "6.4.0")
                    && firmware.path == "fw/" + firmware.version
                    && registry.compatibleVersions("app_firmware", "1.2.0").size() == 1 && registry.isLoaded()
                    && registry.schemaVersion() == "2.0.48";
                // The script may come from the next document, never from nowhere.
                const bool scriptKnown
                    = script.isEmpty() || script.version == "3.1.7" || script.version == "3.2.0";
                if (!consistent || !scriptKnown)
                    mixtures.fetch_add(1);
                answers.fetch_add(1);
                std::this_thread::yield();
            }
        });
    }

    // Even rounds load the second document and odd rounds the first. The last round is 199, so the
    // first document stays, which the closing check on 6.3.8 relies on. An even last index would
    // turn that result round.
    for (int swap = 0; swap < kSwaps; ++swap) {
        QVERIFY(registry.loadFromData(
            swap % 2 ? first : second, swap % 2 ? Registry::LocalCache : Registry::Cloud));
    }
    // Let every reader answer at least once after the last swap.
    const int seen = answers.load();
    QTRY_VERIFY(answers.load() > seen + kReaderThreads);
    stop = true;
    for (std::thread& reader : readers)
        reader.join();

    // Read after the joins, when no reader can add to the count any more.
    QCOMPARE(mixtures.load(), 0);
    QCOMPARE(registry.latestAvailableFirmwareForApp("1.2.0").version, "6.3.8");
}

QTEST_GUILESS_MAIN(tst_CompatibilityRegistryConcurrency)
#include "tst_CompatibilityRegistryConcurrency.moc"
