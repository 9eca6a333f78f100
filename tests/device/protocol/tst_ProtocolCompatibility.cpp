/*
 * Checks how a unit's reported versions turn into a verdict. One table runs decide() against fixed
 * requirement lists with a counting firmware callback, so it needs no registry. The other goes
 * through decideWithRegistry() and depends on the embedded registry document, which is loaded on
 * first need into a shared instance. The protocol lists come first: the firmware is asked about
 * once they have accepted the unit, and empty requirements are a verdict of their own.
 */
#include "device/protocol/ProtocolCompatibility.h"

#include "support/update/RegistryDocuments.h"
#include "registry/CompatibilityRegistry.h"

#include <QtTest>

using namespace ProtocolCompatibility;
// The macro specialises a Qt template, so it stands at global scope and spells out the namespace
// despite the using directive.
Q_DECLARE_METATYPE(ProtocolCompatibility::Verdict)

// Whether a unit may be talked to: the four protocol lists, then the firmware.
class tst_ProtocolCompatibility : public QObject
{
    Q_OBJECT
private slots:
    void decides_data()
    {
        QTest::addColumn<UnitVersions>("unit");
        QTest::addColumn<bool>("firmwareListed");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QList<bool>>("listsOk");
        // The data model version is the second entry of its list in decides(), so a match has to
        // look beyond the first entry.
        const UnitVersions good {"3.0.0", "1.0.1", "1.0.0", "2.0.0", "6.3.8"};
        QTest::newRow("all listed") << good << true << Verdict::Compatible << QList<bool> {true, true, true, true};
        QTest::newRow("firmware not listed")
            << good << false << Verdict::FirmwareNotListed << QList<bool> {true, true, true, true};
        UnitVersions v = good;
        // "3.0" is a prefix of the listed "3.0.0" and must still fail: versions are compared as
        // text, with no missing parts filled in.
        v.vProtVersion = "3.0";
        QTest::newRow("protocol version") << v << true << Verdict::ProtocolMismatch
                                          << QList<bool> {false, true, true, true};
        v = good;
        v.dataModelVersion = "1.0.2";
        // The trailing space alone makes this differ from "2.0.0". With two bad lists in one row,
        // the flags show that checking goes on after the first failure.
        v.devCommandSetVersion = "2.0.0 ";
        QTest::newRow("two lists, exact match") << v << true << Verdict::ProtocolMismatch
                                                << QList<bool> {true, false, true, false};
        v = good;
        v.stdCommandSetVersion = "1.0.0-RC";
        QTest::newRow("std command set") << v << true << Verdict::ProtocolMismatch
                                         << QList<bool> {true, true, false, true};
        // Empty versions match no list entry, and a firmware callback that would say yes does not
        // rescue the unit.
        QTest::newRow("empty unit fields") << UnitVersions {} << true << Verdict::ProtocolMismatch
                                           << QList<bool> {false, false, false, false};
    }
    void decides()
    {
        QFETCH(UnitVersions, unit);
        QFETCH(bool, firmwareListed);
        QFETCH(Verdict, verdict);
        QFETCH(QList<bool>, listsOk);
        const Requirements req {{"3.0.0"}, {"1.0.0", "1.0.1"}, {"1.0.0"}, {"2.0.0"}};
        int firmwareAsked = 0;
        const Decision d = decide(unit, req, [&](const QString& fw) {
            ++firmwareAsked;
            // Comparing with the unit's own firmware proves that decide() passes that version on;
            // any other string would turn the Compatible row into FirmwareNotListed.
            return firmwareListed && fw == unit.firmwareVersion;
        });
        QCOMPARE(d.verdict, verdict);
        // The extra parentheses keep the commas inside the braces from being read as macro
        // arguments.
        QCOMPARE((QList<bool> {d.vProtOk, d.dataModelOk, d.stdCommandSetOk, d.devCommandSetOk}), listsOk);
        // The firmware is only asked about once the protocol lists accept the unit.
        QCOMPARE(firmwareAsked, verdict == Verdict::ProtocolMismatch ? 0 : 1);
    }

    // The callback accepts any firmware, so the refusal can come from the empty requirements
    // alone.
    void withoutRequirementsNothingIsCompatible()
    {
        const Decision d = decide({"3.0.0", "1.0.1", "1.0.0", "2.0.0", "6.3.8"}, {}, [](const QString&) { return true; });
        QCOMPARE(d.verdict, Verdict::NoRequirements);
        QVERIFY(!d.isCompatible());
    }

    void usesTheEmbeddedRegistry_data()
    {
        QTest::addColumn<QString>("appVersion");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<Verdict>("verdict");
        // These rows rely on the embedded document listing 6.3.8 but not 6.3.6 for application
        // 1.2.0, and having no entry for 9.9.9.
        QTest::newRow("1.2.0 with 6.3.8") << "1.2.0" << "6.3.8" << Verdict::Compatible;
        QTest::newRow("1.2.0 with 6.3.6") << "1.2.0" << "6.3.6" << Verdict::FirmwareNotListed;
        QTest::newRow("unknown application") << "9.9.9" << "6.3.8" << Verdict::NoRequirements;
    }
    void usesTheEmbeddedRegistry()
    {
        QFETCH(QString, appVersion);
        QFETCH(QString, firmware);
        QFETCH(Verdict, verdict);
        // The registry instance outlives a single row: the first row may have to load it, and
        // later rows find it loaded.
        QVERIFY(CompatibilityRegistry::instance()->isLoaded()
                || CompatibilityRegistry::instance()->loadFromData(RegistryDocuments::embeddedBytes(),
                                                                   CompatibilityRegistry::EmbeddedResource));
        const UnitVersions unit {"3.0.0", "1.0.1", "1.0.0", "2.0.0", firmware};
        QCOMPARE(decideWithRegistry(unit, appVersion).verdict, verdict);
        // A refused firmware must still leave the caller a list of acceptable ones to show.
        if (verdict == Verdict::FirmwareNotListed)
            QVERIFY(registryFirmwareVersions(appVersion).contains("6.3.8"));
    }
};

QTEST_GUILESS_MAIN(tst_ProtocolCompatibility)
#include "tst_ProtocolCompatibility.moc"
