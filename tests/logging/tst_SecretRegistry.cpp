/*
 * Checks that registered secret values disappear from a scrubbed text however they are spelled
 * there, and that each way of registering a value ends when it should. The tests put values into
 * one store shared through static functions, by hold, pin, one of the remember calls or a signed
 * URL, and then compare what scrub or forText gives back. That store outlives a single test, so
 * each one relies on the emptying done after the one before it. The floods are sized from the
 * registry's own limits, so they still overflow it when a limit changes.
 */
#include "logging/SecretRegistry.h"
#include "logging/UrlRedaction.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

namespace {

// The characters between the letters are the point: percent-encoding changes / + = ; & the quote
// and the blank, JSON changes the quote, and entities can stand for several of them. Plain letters
// would make many rows below the same text. Some rows spell this value by hand and must change
// with it.
const QString kSecret = QStringLiteral("Zq8/+w=k;3\"x y&z");

// Encodes all but letters, digits and - . _ ~, so / becomes %2F. Applied again it also encodes the
// %, giving %252F, which is how the rows below get several layers.
QString percent(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Gives a whole object, not just the escaped value. Qt escapes the quote but leaves / alone, which
// is why the row with an escaped slash is written by hand.
QString json(const QString& text)
{
    const QByteArray document
        = QJsonDocument(QJsonObject { { QStringLiteral("v"), text } }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(document);
}

} // namespace

class tst_SecretRegistry : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and each data row. Without it, remembered and
    // pinned values would reach the next test, and a check such as isEmpty() could depend on the
    // order of the tests.
    void cleanup() { SecretRegistry::clearForTest(); }
    void everyFormOfAValueGoes_data();
    void everyFormOfAValueGoes();
    void aHeldValueGoesUntilItsLastHoldIsGone();
    void shortValuesAreNotRegistered();
    void theMostRecentRememberedValuesAreKept();
    void aPinnedValueOutlivesAnyFloodOfRememberedOnes();
    void overlappingValuesLeaveOneMark();
    void aSignedUrlsSigningPartsGoFromEveryText_data();
    void aSignedUrlsSigningPartsGoFromEveryText();
    void aValueAcrossTheTextBoundStillGoes();
};

void tst_SecretRegistry::everyFormOfAValueGoes_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("as it is") << QStringLiteral("value %1 end").arg(kSecret);
    QTest::newRow("percent-encoded") << QStringLiteral("value %1 end").arg(percent(kSecret));
    // toLower() also lowers the Z of the value itself, so this row needs the value's letters
    // matched without regard to case, not just the hex digits.
    QTest::newRow("percent-encoded, lower-case hex")
        << QStringLiteral("value %1 end").arg(percent(kSecret).toLower());
    QTest::newRow("twice encoded") << QStringLiteral("value %1 end").arg(percent(percent(kSecret)));
    QTest::newRow("three times encoded")
        << QStringLiteral("value %1 end").arg(percent(percent(percent(kSecret))));
    QTest::newRow("JSON-escaped") << QStringLiteral("body %1 end").arg(json(kSecret));
    QTest::newRow("JSON-escaped, encoded") << QStringLiteral("body %1 end").arg(percent(json(kSecret)));
    // Here 002f is /, 002b is + and 003d is =, while the rest is plain: escaped and plain
    // characters have to match within one value.
    QTest::newRow("JSON with \\u escapes")
        << QStringLiteral("{\"v\":\"Zq8\\u002f\\u002bw\\u003dk;3\\\"x y&z\"}");
    QTest::newRow("JSON with \\/") << QStringLiteral("{\"v\":\"Zq8\\/+w=k;3\\\"x y&z\"}");
    QTest::newRow("upper case") << kSecret.toUpper();
    QTest::newRow("full-width letters") << QStringLiteral("Ｚｑ8/+w=k;3\"x y&z");
    QTest::newRow("entities") << QStringLiteral("Zq8&#47;+w&#61;k;3&quot;x y&amp;z");
    QTest::newRow("inside a query") << QStringLiteral("https://h.example/p?a=%1&b=2").arg(percent(kSecret));
}

void tst_SecretRegistry::everyFormOfAValueGoes()
{
    QFETCH(QString, text);
    // The value is known only while this object lives, so it needs a name; a temporary would have
    // let go before scrub ran.
    const SecretRegistry::Hold hold = SecretRegistry::hold(kSecret);
    const QString scrubbed = SecretRegistry::scrub(text);
    // The mark is checked first because an empty result would pass the search for leftover pieces
    // below.
    QVERIFY2(scrubbed.contains(QLatin1String(SecretRegistry::kMark)), qPrintable(scrubbed));
    // No run of the value's letters is left.
    for (const char* piece : { "Zq8", "ｑ8", "x y", "x%20y", "x%2520y" })
        QVERIFY2(!scrubbed.contains(QString::fromUtf8(piece), Qt::CaseInsensitive), qPrintable(scrubbed));
}

// Holds are counted. Three stand in the inner block, one after it and none after the outer one,
// and only then does the text come back whole: a released hold does not turn into a remembered
// value.
void tst_SecretRegistry::aHeldValueGoesUntilItsLastHoldIsGone()
{
    const QString text = QStringLiteral("key is %1.").arg(kSecret);
    const QString scrubbed = QStringLiteral("key is <redacted>.");
    {
        const SecretRegistry::Hold first = SecretRegistry::hold(kSecret);
        {
            const SecretRegistry::Hold second = SecretRegistry::hold(kSecret);
            // The copy has to count as a hold of its own. Otherwise the end of this block would
            // release once too often and drop the value while first still holds it.
            const SecretRegistry::Hold copy = second;
            QCOMPARE(SecretRegistry::scrub(text), scrubbed);
        }
        QCOMPARE(SecretRegistry::scrub(text), scrubbed);
    }
    QCOMPARE(SecretRegistry::scrub(text), text);
    QVERIFY(SecretRegistry::isEmpty());
}

// Scrubbing something as short as 900 would garble ordinary text, so such values are turned away.
// Length is judged after decoding: %41%42 is six characters as written but two once decoded.
void tst_SecretRegistry::shortValuesAreNotRegistered()
{
    const SecretRegistry::Hold hold = SecretRegistry::hold(QStringLiteral("900"));
    QVERIFY(hold.isEmpty());
    SecretRegistry::remember(QStringLiteral("%41%42")); // "AB" once decoded
    QCOMPARE(SecretRegistry::scrub(QStringLiteral("expires in 900 s, AB")),
        QStringLiteral("expires in 900 s, AB"));
}

void tst_SecretRegistry::theMostRecentRememberedValuesAreKept()
{
    // Two values more than the limit push out exactly 0000 and 0001, which leaves 0002 as the
    // oldest kept. Four digits keep one value from being the start of another, as secret-1 would
    // be of secret-10.
    for (int i = 0; i < SecretRegistry::kMaxRememberedValues + 2; ++i)
        SecretRegistry::remember(QStringLiteral("secret-%1").arg(i, 4, 10, QLatin1Char('0')));
    QCOMPARE(SecretRegistry::scrub(QStringLiteral("secret-0000 secret-0001 secret-0002")),
        QStringLiteral("secret-0000 secret-0001 <redacted>"));
    QCOMPARE(
        SecretRegistry::scrub(QStringLiteral("secret-%1")
                                  .arg(SecretRegistry::kMaxRememberedValues + 1, 4, 10, QLatin1Char('0'))),
        QStringLiteral("<redacted>"));
    // And within a number of characters in all: long secrets push the oldest out.
    QString longSecret;
    // Each value is five characters plus a quarter of the character limit, so four together
    // already exceed it. By count alone, five new values would push out just the five oldest.
    for (int i = 0; i < 5; ++i) {
        longSecret = QStringLiteral("L0ng%1").arg(i)
            + QString(SecretRegistry::kMaxRememberedChars / 4, QLatin1Char('z'));
        SecretRegistry::remember(longSecret);
    }
    QCOMPARE(SecretRegistry::scrub(QStringLiteral("secret-0513 ")), QStringLiteral("secret-0513 "));
    // Even when the value is longer than kMaxValueChars, its first kMaxValueChars characters on
    // their own must be recognised.
    QVERIFY(SecretRegistry::scrub(longSecret.left(SecretRegistry::kMaxValueChars))
                .startsWith(QLatin1String(SecretRegistry::kMark)));
}

// A setting's secret is known for as long as the setting holds it, however
// many values a hostile signer hands out after it; the one it replaces stays
// known too, as copies of it may still be about.
void tst_SecretRegistry::aPinnedValueOutlivesAnyFloodOfRememberedOnes()
{
    const QString first = QStringLiteral("5ec7e7aa-2fa1-11d2");
    const QString second = QStringLiteral("P1nnedAgain-77aa");
    SecretRegistry::pin(QStringLiteral("settings/secret"), { first });
    // Each round presses on both limits: first a URL whose signature is a quarter of the allowed
    // characters, then one value more than the allowed count.
    for (int i = 0; i < 3; ++i) {
        UrlRedaction::rememberUrlSecrets(
            QUrl(QStringLiteral("https://storage.example/b/;p=f%1a;sig=").arg(i)
                + QString(SecretRegistry::kMaxRememberedChars / 4, QLatin1Char('z'))
                + QStringLiteral("/fw.kfw")),
            QStringLiteral("fw.kfw"));
        QStringList flood;
        for (int v = 0; v < SecretRegistry::kMaxRememberedValues + 1; ++v)
            flood << QStringLiteral("flood-%1-%2").arg(i).arg(v, 4, 10, QLatin1Char('0'));
        SecretRegistry::rememberAll(flood);
    }
    // That flood-0-0000 stays readable shows remembered values really were pushed out, so the
    // pinned one did not survive merely because there was room.
    QCOMPARE(SecretRegistry::scrub(QStringLiteral("key %1 flood-0-0000").arg(percent(first))),
        QStringLiteral("key <redacted> flood-0-0000"));

    // Pinning under the same name replaces the earlier list, and the value that drops out of it
    // becomes a remembered one.
    SecretRegistry::pin(QStringLiteral("settings/secret"), { second });
    QCOMPARE(
        SecretRegistry::scrub(first + QLatin1Char(' ') + second), QStringLiteral("<redacted> <redacted>"));
    QStringList later;
    for (int v = 0; v < SecretRegistry::kMaxRememberedValues + 1; ++v)
        later << QStringLiteral("later-%1").arg(v, 4, 10, QLatin1Char('0'));
    // One value more than the limit takes up all remembered places, so first is pushed out, while
    // the pinned second does not compete for them.
    SecretRegistry::rememberAll(later);
    QCOMPARE(SecretRegistry::scrub(first + QLatin1Char(' ') + second), first + QStringLiteral(" <redacted>"));
    // An empty list ends the pin, but second is still remembered, just as first was when it was
    // replaced.
    SecretRegistry::pin(QStringLiteral("settings/secret"), {});
    QCOMPARE(SecretRegistry::scrub(second), QStringLiteral("<redacted>"));
}

void tst_SecretRegistry::overlappingValuesLeaveOneMark()
{
    // In abcdef123456xyz the first two values share 123 and the third lies inside, so the three
    // matches merge into one mark. In abcdef12 only cdef12 is complete, so ab stays.
    SecretRegistry::remember(QStringLiteral("abcdef123"));
    SecretRegistry::remember(QStringLiteral("123456xyz"));
    SecretRegistry::remember(QStringLiteral("cdef12"));
    QCOMPARE(SecretRegistry::scrub(QStringLiteral("<abcdef123456xyz> abcdef12 q")),
        QStringLiteral("<<redacted>> ab<redacted> q"));
}

// What the signer hands out is known by value: wherever a text quotes it,
// however a peer or the network layer wrote it, its signing parts go.
void tst_SecretRegistry::aSignedUrlsSigningPartsGoFromEveryText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("leaks");
    const QString path = QStringLiteral("/storage/AccountKey=Kk3yQZ9x/firmware/fw.kfw");
    const QString query = QStringLiteral("X-Goog-Signature=5ec7e7aa90&X-Goog-Credential=cred1234ab");
    const QStringList leaks { QStringLiteral("Kk3yQZ9x"), QStringLiteral("5ec7e7aa90"),
        QStringLiteral("cred1234ab") };
    // Kk3yQZ9x stands here without the name AccountKey, so only its value can give it away. The
    // rows share one list of leaks though some quote just part of it.
    QTest::newRow("a server's reply") << QStringLiteral("denied: signature 5ec7e7aa90 for Kk3yQZ9x") << leaks;
    QTest::newRow("debug print of the path") << QStringLiteral("QUrl(\"%1\")").arg(path) << leaks;
    QTest::newRow("encoded in another URL's query")
        << QStringLiteral("next=%1").arg(percent(QStringLiteral("https://s.example%1?%2").arg(path, query)))
        << leaks;
    QTest::newRow("an update framework's JSON") << QStringLiteral(
        "{\"url\":\"https:\\/\\/s.example\\/storage\\/AccountKey=Kk3yQZ9x\\/fw\","
        "\"c\":\"cred1234ab\"}") << leaks;
}

void tst_SecretRegistry::aSignedUrlsSigningPartsGoFromEveryText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, leaks);
    // The second argument is the asset's path, whose words must not be taken for secrets. The
    // plain folder name storage lies outside it and has to stay readable too.
    UrlRedaction::rememberUrlSecrets(
        QUrl(QStringLiteral("https://s.example/storage/AccountKey=Kk3yQZ9x/firmware/fw.kfw"
                            "?X-Goog-Signature=5ec7e7aa90&X-Goog-Credential=cred1234ab")),
        QStringLiteral("firmware/fw.kfw"));
    const QString scrubbed = UrlRedaction::forText(text);
    for (const QString& leak : leaks)
        QVERIFY2(!scrubbed.contains(leak), qPrintable(scrubbed));
    // Words of the asset's own path stay readable.
    QCOMPARE(UrlRedaction::forText(QStringLiteral("firmware fw.kfw from storage")),
        QStringLiteral("firmware fw.kfw from storage"));
}

void tst_SecretRegistry::aValueAcrossTheTextBoundStillGoes()
{
    SecretRegistry::remember(QStringLiteral("W1dEs3cr3tW1dE"));
    // The padding and the blank end four characters before the bound, so a cut made before
    // matching would leave exactly W1dE, too little to match the value. The value also ends in
    // W1dE, so the check below finds a leftover from either end.
    const QString text
        = QString(UrlRedaction::kMaxTextChars - 5, QLatin1Char('a')) + QStringLiteral(" W1dEs3cr3tW1dE");
    const QString scrubbed = UrlRedaction::forText(text);
    QVERIFY(scrubbed.size() < text.size() + 64);
    QVERIFY2(!scrubbed.contains(QStringLiteral("W1dE")), qPrintable(scrubbed.right(80)));
}

// The class sits in a .cpp file, so the moc output has to be included after it for its slots to be
// found.
QTEST_GUILESS_MAIN(tst_SecretRegistry)
#include "tst_SecretRegistry.moc"
