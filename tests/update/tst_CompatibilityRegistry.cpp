// Canonical form, checksum and the two gates every registry document passes.

#include "support/logging/LogCapture.h"
#include "support/update/RegistryDocuments.h"
#include "registry/CompatibilityRegistry.h"

#include <QtCore/QJsonArray>
#include <QtTest/QtTest>

#include <functional>

using Registry = CompatibilityRegistry;
namespace Docs = RegistryDocuments;

namespace {

// The text is parsed as member "v" of an object, so bare numbers and strings go through the same
// parser as a real document. json("0.1") parses {"v":0.1} and returns the 0.1.
QJsonValue json(const char* text)
{
    return Docs::object(QByteArray("{\"v\":").append(text).append('}').constData()).value("v");
}

// Calls `visit` with a copy of `root` in which one leaf value differs, once
// for every leaf below the top level's "checksum".
void forEachMutation(const QJsonValue& value, const std::function<QJsonValue(const QJsonValue&)>& rebuild,
    const std::function<void(const QJsonValue&, const QString&)>& visit, const QString& where)
{
    // The recursion goes down to a leaf while `rebuild` grows by one layer per level. Calling it
    // at the leaf puts the changed value into its parent, that into the next one, and so on up to
    // a full document.
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // An empty path marks the top level. A "checksum" key deeper down is ordinary content
            // covered by the digest, so it is changed like the others.
            if (where.isEmpty() && it.key() == QLatin1String("checksum"))
                continue;
            const QString key = it.key();
            forEachMutation(
                it.value(),
                [&](const QJsonValue& changed) {
                    // Working on a copy keeps the siblings and the walked object as they were. For
                    // {"a":{"b":1}} the leaf becomes 2, this layer yields {"b":2} and the outer
                    // one {"a":{"b":2}}.
                    QJsonObject copy = object;
                    copy.insert(key, changed);
                    return rebuild(copy);
                },
                visit, where + '/' + key);
        }
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            forEachMutation(
                array.at(i),
                [&](const QJsonValue& changed) {
                    // Replacing in place keeps length and order, so one element is the sole
                    // difference. The index becomes part of the path, as in "/a/0".
                    QJsonArray copy = array;
                    copy.replace(i, changed);
                    return rebuild(copy);
                },
                visit, where + '/' + QString::number(i));
        }
    } else if (value.isString()) {
        // Appending a character changes an empty string too, which altering an existing character
        // could not do.
        visit(rebuild(value.toString() + QLatin1Char('x')), where);
    } else if (value.isDouble()) {
        // Adding 1 is a real change for numbers below 2^53 in size; far above that the sum can
        // round back to the same double.
        visit(rebuild(value.toDouble() + 1), where);
    } else if (value.isBool()) {
        // Null values and empty containers fall through all branches, so they are not visited.
        visit(rebuild(!value.toBool()), where);
    }
}

} // namespace

// Tests that load documents do so into local Registry objects. The shared instance must stay
// untouched, because singletonStartsEmpty() expects it to hold nothing.
class tst_CompatibilityRegistry : public QObject
{
    Q_OBJECT

private slots:
    void canonicalForm_data();
    void canonicalForm();
    void checksumIsSha256OfCanonicalFormWithoutTopLevelChecksum();
    void embeddedDocumentLoadsAndVerifies();
    void everyChangedValueFailsVerification();
    void layoutAndKeyOrderDoNotMatter();
    void upperCaseChecksumFails();
    void rejectedDocumentLeavesRegistryInForce_data();
    void rejectedDocumentLeavesRegistryInForce();
    void acceptedDocumentReplacesRegistry_data();
    void acceptedDocumentReplacesRegistry();
    void lenientShapesAreReadAsDocumented();
    void singletonStartsEmpty();
};

void tst_CompatibilityRegistry::canonicalForm_data()
{
    // Expected values are raw bytes, since the checksum is taken over bytes: one different digit
    // or escape would make stored checksums fail.
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QByteArray>("expected");

    // Digits sort before upper case and upper case before lower case. "1.0.5" precedes
    // "1.0.5-beta" because a key that is a prefix of another comes first.
    QTest::newRow("keys by UTF-16 code unit, upper case first")
        << json(R"({"b":1,"a":2,"Z":3,"1.0.5-beta":4,"1.0.5":5})")
        << QByteArray(R"({"1.0.5":5,"1.0.5-beta":4,"Z":3,"a":2,"b":1})");
    // U+1F600 is the surrogate pair D83D DE00, which sorts before U+FF5E.
    QTest::newRow("surrogate pair before U+FF5E") << json(
        R"({"\uff5e":1,"\ud83d\ude00":2})") << QByteArray("{\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\x9E\":1}");
    QTest::newRow("nested objects sorted, arrays kept in order")
        << json(R"({"z":[3,1,{"y":0,"x":0}],"a":{"d":true,"c":null,"b":false}})")
        << QByteArray(R"({"a":{"b":false,"c":null,"d":true},"z":[3,1,{"x":0,"y":0}]})");
    QTest::newRow("empty containers") << json(R"({"a":[],"b":{}})") << QByteArray(R"({"a":[],"b":{}})");
    // Undefined is not a JSON value, so the writer must choose some valid text for it instead of
    // leaving a gap.
    QTest::newRow("undefined is null") << QJsonValue(QJsonValue::Undefined) << QByteArray("null");

    // A whole number is written as an integer however it was stored, so 2 and 2.0 in a document
    // give the same checksum.
    QTest::newRow("integral real") << QJsonValue(2.0) << QByteArray("2");
    // The sign of zero is dropped; otherwise two values that compare equal would give different
    // bytes.
    QTest::newRow("minus zero") << QJsonValue(-0.0) << QByteArray("0");
    QTest::newRow("negative integer") << json("-17") << QByteArray("-17");
    // Doubles of this size are 16 apart, so the number ending in 678 is rounded to the one ending
    // in 680. The value must pass through double even where Qt could keep the exact integer.
    QTest::newRow("integer beyond 2^53 held as double")
        << json("123456789012345678") << QByteArray("123456789012345680");
    QTest::newRow("1e17 as integer") << QJsonValue(1e17) << QByteArray("100000000000000000");
    // This is the lowest value of a signed 64-bit integer, so it still takes the integer form. The
    // next row is one past the highest value and has to switch to the exponent form.
    QTest::newRow("-2^63 fits") << QJsonValue(-9223372036854775808.0) << QByteArray("-9223372036854775808");
    QTest::newRow("2^63 does not fit")
        << QJsonValue(9223372036854775808.0) << QByteArray("9.2233720368547758e+18");
    QTest::newRow("1e21") << json("1e21") << QByteArray("1e+21");
    // Fractions are written with up to 17 significant digits, enough to tell any two doubles
    // apart. That exposes the inexact 0.1, while exact 1.5 stays short because trailing zeros are
    // dropped.
    QTest::newRow("0.1") << json("0.1") << QByteArray("0.10000000000000001");
    QTest::newRow("1.5") << json("1.5") << QByteArray("1.5");
    QTest::newRow("123.456") << json("123.456") << QByteArray("123.456");
    // The exponent has at least two digits, e-07 and not e-7, as C's %g prints it.
    QTest::newRow("small negative") << json("-2.5e-7") << QByteArray("-2.4999999999999999e-07");
    QTest::newRow("1e-5") << json("1e-5") << QByteArray("1.0000000000000001e-05");
    QTest::newRow("smallest subnormal") << json("5e-324") << QByteArray("4.9406564584124654e-324");

    // The parser first turns the escapes into real characters, so equal input and output show that
    // the writer escaped them again, not that text was passed through.
    QTest::newRow("short escapes") << json(R"("\b\t\n\f\r\"\\")") << QByteArray(R"("\b\t\n\f\r\"\\")");
    QTest::newRow("other controls as lower-case \\u")
        << json(R"("\u0000\u0001\u000b\u001f")") << QByteArray(R"("\u0000\u0001\u000b\u001f")");
    // The slash and DEL are legal unescaped in JSON strings. Escaping them, as some writers do
    // with the slash, would change the digest.
    QTest::newRow("solidus, space and DEL raw") << json(R"("a/ b\u007f")") << QByteArray("\"a/ b\x7f\"");
    QTest::newRow("non-ASCII raw UTF-8")
        << json(R"("\u00e9\u20ac\ud83d\ude00")") << QByteArray("\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"");
    // Keys follow the same rules as string values: the quote and the line break are escaped, while
    // the accented letter stays as UTF-8.
    QTest::newRow("escaped key") << json(R"({"a\"b\n":"\u00e9"})")
                                 << QByteArray("{\"a\\\"b\\n\":\"\xC3\xA9\"}");
}

void tst_CompatibilityRegistry::canonicalForm()
{
    QFETCH(QJsonValue, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(Registry::valueToCompactJson(value), expected);
    // Objects have an entry point of their own, which must agree with the general one byte for
    // byte.
    if (value.isObject())
        QCOMPARE(Registry::serializeJsonCompact(value.toObject()), expected);
    // escapeJsonString() returns the text without its surrounding quotes, so the first and last
    // byte of the expected form are taken off.
    if (value.isString())
        QCOMPARE(Registry::escapeJsonString(value.toString()), expected.mid(1, expected.size() - 2));
}

void tst_CompatibilityRegistry::checksumIsSha256OfCanonicalFormWithoutTopLevelChecksum()
{
    // Digests from sha256sum over the canonical bytes.
    const QJsonObject flat = Docs::object(R"({"checksum":"sha256:whatever","a":1})");
    // The stored checksum is left out before hashing, so the digest covers {"a":1}. If it were
    // included, writing the result into the document would change the very value being computed.
    QCOMPARE(Registry::computeChecksum(QJsonDocument(flat)),
        "sha256:015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862");
    const QJsonObject nested = Docs::object(R"({"f":{"checksum":"q"}})");
    // The inner "checksum" stays, and the digest covers {"f":{"checksum":"q"}}. Removing the key
    // at all depths would leave the checksums of listed files unprotected.
    QCOMPARE(Registry::computeChecksum(QJsonDocument(nested)),
        "sha256:7da5675c58739eb6c95e2efba0f0420508a73c5495b2d814f8a2de713d82a4bb");
}

void tst_CompatibilityRegistry::embeddedDocumentLoadsAndVerifies()
{
    const QJsonDocument embedded = QJsonDocument::fromJson(Docs::embeddedBytes());
    // Fails when the shipped document was edited without renewing its checksum. The stamping tool
    // with --write computes it by the same function.
    QCOMPARE(Registry::computeChecksum(embedded), embedded.object().value("checksum").toString());

    LogCapture log;
    Registry registry;
    QVERIFY(registry.loadFromResource());
    QVERIFY(registry.isLoaded());
    QCOMPARE(registry.activeSource(), Registry::EmbeddedResource);
    QCOMPARE(registry.activeSourceLabel(), "embedded resource");
    QCOMPARE(registry.schemaVersion(), "2.0.48");
    // The whole line is matched, including the quotes Qt's logging puts around strings. The count
    // of 1 also rules out a second load message.
    QCOMPARE(log.count(QtInfoMsg, R"(Registry loaded from "embedded resource" — schema: "2.0.48")"), 1);
    QCOMPARE(log.problemCount(), 0);

    // The embedded copy is the fallback: it loads whatever is in force.
    QVERIFY(registry.loadFromData(Docs::stampedBytes(Docs::minimal("9.0.0")), Registry::Cloud));
    // loadFromData() would refuse 2.0.48 while 9.0.0 is in force; the embedded copy is exempt from
    // that version gate.
    QVERIFY(registry.loadFromResource());
    QCOMPARE(registry.schemaVersion(), "2.0.48");
}

void tst_CompatibilityRegistry::everyChangedValueFailsVerification()
{
    const QJsonObject embedded = QJsonDocument::fromJson(Docs::embeddedBytes()).object();
    QStringList unnoticed;
    int mutations = 0;
    forEachMutation(
        embedded, [](const QJsonValue& changed) { return changed; },
        [&](const QJsonValue& changed, const QString& where) {
            ++mutations;
            // Each failed verification logs a warning. Capturing it here keeps one line per
            // changed value out of the test output.
            LogCapture quiet;
            if (Registry::verifyChecksum(QJsonDocument(changed.toObject())))
                unnoticed.append(where);
        },
        QString());
    // Without this, an empty document or a broken walk would let the test pass having checked
    // nothing. The paths collected above are reported together, so one run names all values that
    // went unnoticed.
    QVERIFY(mutations > 0);
    QVERIFY2(unnoticed.isEmpty(), qPrintable(unnoticed.join(", ")));
}

void tst_CompatibilityRegistry::layoutAndKeyOrderDoNotMatter()
{
    const QJsonDocument embedded = QJsonDocument::fromJson(Docs::embeddedBytes());
    Registry compact;
    // Parsing and writing the document again in compact form changes its bytes but not its values,
    // so the stored checksum must still hold.
    QVERIFY(compact.loadFromData(embedded.toJson(QJsonDocument::Compact), Registry::LocalCache));

    const QJsonObject stamped
        = Docs::stamped(Docs::object(R"({"schemaVersion":"1","axes":{"b":{},"a":{}}})"));
    const QString checksum = stamped.value("checksum").toString();
    // The same values are written by hand with other key order, spacing and line breaks, and carry
    // the checksum computed for the first layout. Loading succeeds only if the digest comes from
    // the parsed content.
    const QByteArray reordered = QStringLiteral("{\n  \"axes\" : { \"a\" : {}, \"b\" : {} },\n  "
                                                "\"checksum\": \"%1\",\n\t\"schemaVersion\":\"1\"\n}\n")
                                     .arg(checksum)
                                     .toUtf8();
    Registry registry;
    QVERIFY(registry.loadFromData(reordered, Registry::Cloud));
}

void tst_CompatibilityRegistry::upperCaseChecksumFails()
{
    QJsonObject document = Docs::stamped(Docs::minimal("2.0.48"));
    const QString checksum = document.value("checksum").toString();
    // mid(7) skips the 7 characters of "sha256:", so the prefix stays valid and only the letter
    // case of the digits differs. The comparison is exact and must refuse it.
    document.insert("checksum", "sha256:" + checksum.mid(7).toUpper());
    LogCapture log;
    QVERIFY(!Registry::verifyChecksum(QJsonDocument(document)));
    QVERIFY(log.contains(QtWarningMsg, "Registry checksum mismatch!"));
}

// The reasons expected here fix the order of the gates: parsing first, then the version if a
// registry is loaded, then the checksum, then the required fields. A document failing several
// gates is reported by the first one it meets, so reordering the gates changes the expected texts.
void tst_CompatibilityRegistry::rejectedDocumentLeavesRegistryInForce_data()
{
    QTest::addColumn<QString>("current"); // schema in force; null: nothing loaded
    QTest::addColumn<QByteArray>("incoming");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("reason");

    const QString shipped = QStringLiteral("2.0.48");
    const QString nothing;
    // The object is taken by value, so the key is removed from a copy. Callers stamp the result
    // afterwards, which gets the document past the checksum gate to the one being tested.
    auto without = [](QJsonObject document, const char* key) {
        document.remove(QLatin1String(key));
        return document;
    };
    // Stamped as 2.0.49 and then changed to 2.0.50. The new version is higher than the one in
    // force, so the version gate lets it pass and the stale checksum has to stop it.
    QJsonObject tampered = Docs::stamped(Docs::minimal("2.0.49"));
    tampered.insert("schemaVersion", "2.0.50");
    // This document is left unstamped, as its number must reach the registry. A checksum of the
    // wrong type counts as absent, not as a mismatch.
    QJsonObject numericChecksum = Docs::minimal("2.0.49");
    numericChecksum.insert("checksum", 5);
    QJsonObject numericSchema = Docs::minimal("2.0.49");
    numericSchema.insert("schemaVersion", 2);

    QTest::newRow("not JSON") << shipped << QByteArray("{\"schemaVersion\": \"2.0.49\",") << int(QtWarningMsg)
                              << "Failed to parse registry JSON:";
    QTest::newRow("empty bytes") << shipped << QByteArray() << int(QtWarningMsg)
                                 << "Failed to parse registry JSON:";
    // Here the document is used without stamping, so it is complete apart from its checksum.
    QTest::newRow("checksum missing") << shipped << QJsonDocument(Docs::minimal("2.0.49")).toJson()
                                      << int(QtCriticalMsg) << "Registry rejected: checksum field is absent";
    QTest::newRow("checksum not a string")
        << shipped << QJsonDocument(numericChecksum).toJson() << int(QtCriticalMsg)
        << "Registry rejected: checksum field is absent";
    QTest::newRow("value changed after stamping")
        << shipped << QJsonDocument(tampered).toJson() << int(QtCriticalMsg)
        << "Registry rejected: checksum verification failed";
    // Version 2.0.49 is newer and the checksum fits, so the missing field is the only thing left
    // to refuse.
    QTest::newRow("axes missing") << shipped << Docs::stampedBytes(without(Docs::minimal("2.0.49"), "axes"))
                                  << int(QtCriticalMsg)
                                  << "Registry rejected: missing required fields (schemaVersion, axes)";
    QTest::newRow("older schema")
        << shipped << Docs::stampedBytes(Docs::minimal("2.0.47")) << int(QtInfoMsg)
        << R"(Rejecting registry with older schemaVersion: incoming "2.0.47" current "2.0.48")";
    // Where the common parts are equal, the version with fewer parts ranks lower: "2.0" is older
    // than "2.0.0" and not the same.
    QTest::newRow("shorter schema is older")
        << "2.0.0" << Docs::stampedBytes(Docs::minimal("2.0")) << int(QtInfoMsg)
        << "Rejecting registry with older schemaVersion:";
    // A missing version is read as empty, which ranks below 2.0.48. The version gate therefore
    // answers first, at info level, and the check for required fields is not reached.
    QTest::newRow("schemaVersion missing once loaded")
        << shipped << Docs::stampedBytes(without(Docs::minimal("2.0.49"), "schemaVersion")) << int(QtInfoMsg)
        << R"(Rejecting registry with older schemaVersion: incoming "" current "2.0.48")";
    QTest::newRow("numeric schemaVersion once loaded")
        << shipped << Docs::stampedBytes(numericSchema) << int(QtInfoMsg)
        << "Rejecting registry with older schemaVersion:";
    // An array has no members, so its version is empty too. It also lacks a checksum, yet the
    // version is reported, which shows that this gate comes first.
    QTest::newRow("array document once loaded")
        << shipped << QByteArray("[1,2]") << int(QtInfoMsg) << "Rejecting registry with older schemaVersion:";
    // With nothing in force there is no version to compare with. The checksum is valid, so this
    // time the required fields stop the document.
    QTest::newRow("schemaVersion missing, nothing loaded")
        << nothing << Docs::stampedBytes(without(Docs::minimal("2.0.49"), "schemaVersion"))
        << int(QtCriticalMsg) << "Registry rejected: missing required fields (schemaVersion, axes)";
    QTest::newRow("array document, nothing loaded") << nothing << QByteArray("[1,2]") << int(QtCriticalMsg)
                                                    << "Registry rejected: checksum field is absent";
}

void tst_CompatibilityRegistry::rejectedDocumentLeavesRegistryInForce()
{
    QFETCH(QString, current);
    QFETCH(QByteArray, incoming);
    QFETCH(int, level);
    QFETCH(QString, reason);

    Registry registry;
    // Null, not empty, means that nothing was loaded. A first document from the local cache gives
    // the later comparisons a source different from the refused one.
    if (!current.isNull())
        QVERIFY(registry.loadFromData(
            Docs::stampedBytes(Docs::minimal(current, "in force")), Registry::LocalCache));

    // Capturing starts after the first load, so the reason found below can only come from the
    // refused document.
    LogCapture log;
    QVERIFY(!registry.loadFromData(incoming, Registry::Cloud));
    QVERIFY2(log.contains(QtMsgType(level), reason), qPrintable(reason));

    QCOMPARE(registry.isLoaded(), !current.isNull());
    QCOMPARE(registry.schemaVersion(), current.isNull() ? QString() : current);
    QCOMPARE(registry.activeSource(), current.isNull() ? Registry::None : Registry::LocalCache);
    // The marker is the text given to Docs::minimal(). Reading it back shows that the content
    // itself survived, not just the version and source.
    QCOMPARE(registry.compatibleVersions("app_firmware", "marker"),
        current.isNull() ? QStringList() : QStringList { "in force" });
}

void tst_CompatibilityRegistry::acceptedDocumentReplacesRegistry_data()
{
    QTest::addColumn<QString>("current"); // null: nothing loaded
    QTest::addColumn<QJsonObject>("incoming");
    QTest::addColumn<QString>("expectedSchema");
    QTest::addColumn<QString>("logLine");

    // The version is set to a number after the document is built, because the helper is given its
    // version as text.
    QJsonObject numericSchema = Docs::minimal("", "new");
    numericSchema.insert("schemaVersion", 2);

    QTest::newRow("first document") << QString() << Docs::minimal("2.0.48", "new") << "2.0.48"
                                    << R"(Registry loaded from "cloud" — schema: "2.0.48")";
    // An equal version is accepted: the gate turns away older documents only, so corrected content
    // can arrive under the same number.
    QTest::newRow("same version replaces")
        << "2.0.48" << Docs::minimal("2.0.48", "new") << "2.0.48"
        << R"(Registry upgraded from "cloud" — schema: "2.0.48" (was: "local cache" "2.0.48" ))";
    // The suffix is ignored in the comparison, so 2.0.48-beta counts as 2.0.48, but the stored
    // version keeps its full text.
    QTest::newRow("beta suffix counts as equal")
        << "2.0.48" << Docs::minimal("2.0.48-beta", "new") << "2.0.48-beta"
        << "Registry upgraded from";
    // Parts are compared as numbers, 100 against 48. Compared as text, "100" would sort before
    // "48" and the update would be refused.
    QTest::newRow("newer") << "2.0.48" << Docs::minimal("2.0.100", "new") << "2.0.100"
                           << "Registry upgraded from";
    QTest::newRow("longer is newer") << "2.0" << Docs::minimal("2.0.0", "new") << "2.0.0"
                                     << "Registry upgraded from";
    // The field is present, so the required-field check passes, but a number reads as an empty
    // version. This works only as a first document; once one is loaded, the same shape is refused
    // as older.
    QTest::newRow("numeric schemaVersion as first document")
        << QString() << numericSchema << ""
        << R"(Registry loaded from "cloud" — schema: "")";
}

void tst_CompatibilityRegistry::acceptedDocumentReplacesRegistry()
{
    QFETCH(QString, current);
    QFETCH(QJsonObject, incoming);
    QFETCH(QString, expectedSchema);
    QFETCH(QString, logLine);

    Registry registry;
    if (!current.isNull())
        QVERIFY(
            registry.loadFromData(Docs::stampedBytes(Docs::minimal(current, "old")), Registry::LocalCache));

    LogCapture log;
    // The row's document is stamped here, not in the table, so all rows have a valid checksum and
    // acceptance depends on the version alone.
    QVERIFY(registry.loadFromData(Docs::stampedBytes(incoming), Registry::Cloud));
    QVERIFY2(log.contains(QtInfoMsg, logLine), qPrintable(logLine));
    QVERIFY(registry.isLoaded());
    QCOMPARE(registry.schemaVersion(), expectedSchema);
    QCOMPARE(registry.activeSource(), Registry::Cloud);
    QCOMPARE(registry.activeSourceLabel(), "cloud");
    // The list holds "new" alone, so the old document was replaced, not merged with the incoming
    // one.
    QCOMPARE(registry.compatibleVersions("app_firmware", "marker"), QStringList { "new" });
}

void tst_CompatibilityRegistry::lenientShapesAreReadAsDocumented()
{
    // Each entry bends the usual shape in one way: a string for a list, a number among strings, a
    // missing key or a non-object. The document must still load, since the load gates do not check
    // these inner shapes.
    const QJsonObject document = Docs::object(R"({
        "schemaVersion": "1.0.0",
        "axes": {
            "app_firmware": { "pairs": { "1.0.0": "6.0.0", "1.0.1": ["6.0.1", 7] } },
            "no_scripts": { "pairs": { "6.0.0": ["1.0.0"] }, "available_scripts": {} },
            "no_pairs": {},
            "scripts": { "pairs": {}, "available_scripts": {
                "1.0.0": { "path": "/s/a.zip", "checksum": "sha256:aa" } } }
        },
        "firmware": {
            "6.0.1": { "path": "fw/a.kfw", "checksum": "sha256:bb" },
            "6.0.2": "not an object"
        },
        "protocol_requirements": {
            "1.0.0": { "vprotocol_version": "3.0.0",
                       "vprotocol_std_command_set_version": ["1.0.0", "1.0.1"],
                       "vprotocol_dev_command_set_version": ["2.0.0", 2] },
            "1.0.1": "not an object"
        }
    })");
    Registry registry;
    QVERIFY(registry.loadFromData(Docs::stampedBytes(document), Registry::Cloud));

    const Registry::ProtocolRequirements requirements = registry.protocolRequirements("1.0.0");
    // In the requirements a single string is read as a list of one, unlike in "pairs" below.
    QCOMPARE(requirements.vprotocolVersions, QStringList { "3.0.0" });
    // The key is missing from the document, which gives a list holding one empty string and not an
    // empty list.
    QCOMPARE(requirements.dataModelVersions, QStringList { "" });
    QCOMPARE(requirements.stdCommandSetVersions, (QStringList { "1.0.0", "1.0.1" }));
    // The number 2 becomes an empty string and keeps its place, so the list length still matches
    // the document.
    QCOMPARE(requirements.devCommandSetVersions, (QStringList { "2.0.0", "" }));
    const Registry::ProtocolRequirements fromNonObject = registry.protocolRequirements("1.0.1");
    QCOMPARE(fromNonObject.vprotocolVersions, QStringList { "" });
    // A non-object entry still yields requirements that are not empty, so callers cannot take it
    // for "no requirements".
    QVERIFY(!fromNonObject.isEmpty());

    // A string where a list belongs lists nothing, yet the key is known.
    QCOMPARE(registry.compatibleVersions("app_firmware", "1.0.0"), QStringList());
    QCOMPARE(registry.compatibleVersions("app_firmware", "1.0.1"), (QStringList { "6.0.1", "" }));
    QVERIFY(!registry.isCompatible("app_firmware", "1.0.0", "6.0.0"));

    // Every axis is known, with or without pairs.
    LogCapture log;
    // The answer is no, but without a warning: an axis that lists no pairs is known, and
    // problemCount() must stay 0.
    QVERIFY(!registry.isCompatible("no_pairs", "6.0.0", "1.0.0"));
    QCOMPARE(log.problemCount(), 0);

    QCOMPARE(registry.firmwareDownloadInfo("6.0.1"),
        (Registry::DownloadableAssetInfo { "6.0.1", "fw/a.kfw", "sha256:bb" }));
    // The entry exists but is not an object, so the version comes from its key while path and
    // checksum stay empty.
    QCOMPARE(registry.firmwareDownloadInfo("6.0.2"), (Registry::DownloadableAssetInfo { "6.0.2", "", "" }));
    // Assets of an axis leave the first field empty, where firmware entries fill it with the
    // version asked for.
    QCOMPARE(registry.assetDownloadInfo("scripts", "1.0.0"),
        (Registry::DownloadableAssetInfo { "", "/s/a.zip", "sha256:aa" }));
    // A script needs both a pair and an entry in "available_scripts". This axis has the file for
    // 1.0.0 but no pairs, while "no_scripts" pairs 6.0.0 with 1.0.0 but has no file, so all three
    // lookups come back empty.
    QVERIFY(registry.latestAvailableScript("scripts").isEmpty());
    QVERIFY(registry.availableScriptForFirmware("no_scripts", "6.0.0").isEmpty());
    QVERIFY(registry.latestAvailableScript("no_scripts").isEmpty());
}

void tst_CompatibilityRegistry::singletonStartsEmpty()
{
    Registry* registry = Registry::instance();
    // Both calls must return the same object, and asking for it must not load anything, not even
    // the embedded copy.
    QCOMPARE(Registry::instance(), registry);
    QVERIFY(!registry->isLoaded());
    QCOMPARE(registry->activeSource(), Registry::None);
    QCOMPARE(registry->activeSourceLabel(), "none");
    QCOMPARE(registry->schemaVersion(), QString());
}

QTEST_GUILESS_MAIN(tst_CompatibilityRegistry)
#include "tst_CompatibilityRegistry.moc"
