/*
 * Checks how UpdateSettings turns into a QVariantMap and back without touching any store. The
 * cases write defaults, read full and partial maps, and feed single values of unsuitable types,
 * mostly comparing whole records with operator== so that an unintended change in another field
 * also shows.
 */
#include "update/firmware/UpdateSettings.h"

#include "support/logging/LogCapture.h"

#include <QtTest>

// The stored settings map: its keys, reading a partial map, and values of the wrong
// type keeping what the record held.
class tst_UpdateSettings : public QObject
{
    Q_OBJECT

private slots:
    void defaultsWriteFourteenKeys()
    {
        const QVariantMap map = UpdateSettings().toVariantMap();
        QCOMPARE(map.size(), 14);
        // The types matter as well as the values, because reading is selective about what it
        // accepts for each key.
        QCOMPARE(map.value("autoCheckForUpdates").typeId(), QMetaType::Bool);
        QCOMPARE(map.value("updateCheckIntervalHours").typeId(), QMetaType::Int);
        QCOMPARE(map.value("updateCheckIntervalHours").toInt(), 24);
        QCOMPARE(map.value("dfuFlashTimeoutSeconds").toInt(), 300);
        QCOMPARE(map.value("firmwareAutoMode").toBool(), true);
        QCOMPARE(map.value("autoDownloadUpdates").toBool(), false);

        UpdateSettings back;
        // Two fields are moved off their defaults first, so equality afterwards shows that the map
        // really overwrote them.
        back.firmwareAutoMode = false;
        back.flashRetryCount = 9;
        back.fromVariantMap(map);
        QCOMPARE(back, UpdateSettings());
    }

    void partialMapKeepsTheRest()
    {
        UpdateSettings settings;
        settings.fromVariantMap({ { "firmwareAutoMode", false }, { "updateCheckIntervalHours", 12 } });
        UpdateSettings expected;
        expected.firmwareAutoMode = false;
        expected.updateCheckIntervalHours = 12;
        QCOMPARE(settings, expected);
        // Guards the comparison above: an operator== that missed differences would pass everything
        // here.
        QVERIFY(!(settings == UpdateSettings()));
    }

    // The numbers 1, 2, 4, 5 and 6 are all different, so two swapped keys would show. A new field
    // needs a line here and a higher key count above.
    void everyFieldRoundTrips()
    {
        UpdateSettings changed;
        changed.autoCheckForUpdates = false;
        changed.autoDownloadUpdates = true;
        changed.notifyOnUpdateAvailable = false;
        changed.updateCheckIntervalHours = 1;
        changed.dfuFlashTimeoutSeconds = 2;
        changed.verifyFlashAfterWrite = false;
        changed.eraseBeforeFlash = false;
        changed.flashRetryCount = 4;
        changed.bootToDfuDelayMs = 5;
        changed.autoStartFlashOnDfuEntry = false;
        changed.debugLogging = true;
        changed.updateHistoryCount = 6;
        changed.showDetailedProgress = false;
        changed.firmwareAutoMode = false;
        UpdateSettings read;
        read.fromVariantMap(changed.toVariantMap());
        QCOMPARE(read, changed);
    }

    // "kept" is true when the value must be rejected and the default stays, false when it converts
    // cleanly.
    void valuesOfTheWrongTypeAreIgnored_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("kept");
        QTest::newRow("int as text") << "updateCheckIntervalHours" << QVariant("12") << false;
        QTest::newRow("int as whole double") << "updateCheckIntervalHours" << QVariant(12.0) << false;
        QTest::newRow("bool as text") << "firmwareAutoMode" << QVariant("false") << false;
        QTest::newRow("int from words") << "updateCheckIntervalHours" << QVariant("twelve") << true;
        // A fraction is rejected, not rounded, while the whole 12.0 above is taken.
        QTest::newRow("int from a fraction") << "updateCheckIntervalHours" << QVariant(1.5) << true;
        // 1 << 40 is 1099511627776, beyond an int's 2147483647; cutting it to 32 bits would
        // silently store 0.
        QTest::newRow("int too large") << "flashRetryCount" << QVariant(qint64(1) << 40) << true;
        QTest::newRow("int from a list") << "flashRetryCount" << QVariant(QStringList { "1" }) << true;
        QTest::newRow("bool from words") << "firmwareAutoMode" << QVariant("nope") << true;
        QTest::newRow("bool from a map") << "debugLogging" << QVariant(QVariantMap { { "a", 1 } }) << true;
        // QVariant itself would turn 0 into false, so the reader has to refuse numbers for a bool
        // explicitly.
        QTest::newRow("bool from a number") << "autoCheckForUpdates" << QVariant(0) << true;
    }
    void valuesOfTheWrongTypeAreIgnored()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, kept);
        // Must exist before the map is read, since each rejected value is expected to log exactly
        // one problem.
        LogCapture log;
        UpdateSettings settings;
        const QVariantMap before = settings.toVariantMap();
        settings.fromVariantMap({ { key, value } });
        const QVariantMap after = settings.toVariantMap();
        // This works only if an accepted value differs from the default, as 12 does from 24.
        QCOMPARE(after.value(key) == before.value(key), kept);
        QCOMPARE(log.problemCount(), kept ? 1 : 0);
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.key() != key)
                QCOMPARE(after.value(it.key()), it.value());
        }
    }
};

QTEST_GUILESS_MAIN(tst_UpdateSettings)
#include "tst_UpdateSettings.moc"
