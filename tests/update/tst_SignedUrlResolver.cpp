/*
 * Runs the resolver against a local HTTPS server that plays both the signer, which answers an
 * asset path with a signed URL, and the storage that URL points to. resolve() ends after the
 * signer step, while resolveAndFetch() goes on to load the data. A test scripts the reply of one
 * step, attaches spies, starts a request and checks the signal, the requests the server saw and
 * the log. Each data row gets cleared settings and a new fixture, so scripted replies and changed
 * settings belong between init() and the request. Slow peers are tested with a short real time-out
 * or with a clock moved by hand.
 */
#include "UpdateServerFixture.h"
#include "logging/UrlRedaction.h"
#include "support/logging/LogCapture.h"
#include "support/protocol/ManualTimeSource.h"
#include "update/SignedUrlResolver.h"
#include "update/UpdateNetwork.h"
#include "update/UpdateServerSettings.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

// The path most tests ask for. A reply scripted for it is met only by requests for the same path,
// so both sides use this constant.
const char kAsset[] = "firmware/Kalder2/kalder2_v638.kfw";
const char kAuthFailed[] = "TalvixLink authentication failed. Please update to the latest app version.";
// resolve() is expected to report this text, resolveAndFetch() the shorter one below, which is its
// first sentence.
const char kInvalidLong[]
    = "Signer returned an invalid or unexpected URL. Please try again or update the app.";
const char kInvalidShort[] = "Signer returned an invalid or unexpected URL.";
// Replaces the default of 30000 ms in the stall test, so that a silent peer costs a fraction of a
// second per row.
constexpr int kShortTimeoutMs = 300;

// Every signal of one resolver, so a test can say that exactly one came.
struct ResolverSpies
{
    // The spies connect here, so the object has to exist before the request starts; a signal
    // emitted earlier would not be counted.
    explicit ResolverSpies(SignedUrlResolver* resolver)
        : resolved(resolver, &SignedUrlResolver::urlResolved)
        , resolveFailed(resolver, &SignedUrlResolver::resolveFailed)
        , data(resolver, &SignedUrlResolver::dataReady)
        , dataFailed(resolver, &SignedUrlResolver::dataFetchFailed)
    {
    }
    // Adds up all four signals, so total() == 1 together with one spy's size of 1 rules out a
    // second answer of another kind. The cast makes the sum comparable with plain int literals.
    int total() const
    {
        return int(resolved.size() + resolveFailed.size() + data.size() + dataFailed.size());
    }
    // Waits for the first answer, then lets stragglers in before counting.
    bool waitForAnswer()
    {
        // An answer that is already there skips the wait, which makes this unfit for a second
        // request on the same spies: total() would be above zero from the first. False means that
        // 20 seconds passed without a signal.
        if (total() == 0 && !QTest::qWaitFor([this] { return total() > 0; }, 20000))
            return false;
        // Delivers what is pending at this moment; it does not wait for anything that has yet to
        // arrive.
        QCoreApplication::processEvents();
        return true;
    }

    // Arguments: the type string given to resolve(), then the signed URL.
    QSignalSpy resolved;
    // Arguments: the type string given to resolve(), then the message.
    QSignalSpy resolveFailed;
    // One argument, the bytes that storage sent.
    QSignalSpy data;
    // One argument, the message; resolveAndFetch() takes no type string, so its signals carry
    // none.
    QSignalSpy dataFailed;
};

} // namespace

// Qt Test runs the private slots in their declared order. A slot whose name ends in _data supplies
// the rows of its namesake, and init() and cleanup() run around every single row.
class tst_SignedUrlResolver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void resolveAnswersTheSignedUrlAndSendsTheSecretInItsHeaderOnly();
    void signerFailuresEndInOneFailure_data();
    void signerFailuresEndInOneFailure();
    void dataStep_data();
    void dataStep();
    void aStalledRequestEndsInItsFailureSignal_data();
    void aStalledRequestEndsInItsFailureSignal();
    void aTrickleIsCutByTheDeadline_data();
    void aTrickleIsCutByTheDeadline();
    void unendingHeadersEndAtTheirDeadlineInEitherStep_data();
    void unendingHeadersEndAtTheirDeadlineInEitherStep();
    void whatTheSignerHandsOutIsKnownByValue();
    void aRefusedFetchKeepsTheSignedQueryOutOfTheMessage_data();
    void aRefusedFetchKeepsTheSignedQueryOutOfTheMessage();
    void theSignerRequestFollowsNoRedirectToAnotherOrigin_data();
    void theSignerRequestFollowsNoRedirectToAnotherOrigin();
    void anUntrustedCertificateGetsNoRequestAndNoSecret();
    void withoutSettingsNothingIsSentAndTheReasonIsLoggedOnce_data();
    void withoutSettingsNothingIsSentAndTheReasonIsLoggedOnce();
    void theEnvironmentSecretReplacesTheStoredOne();
    void cancelAllInEitherStepEmitsNothing_data();
    void cancelAllInEitherStepEmitsNothing();
    void twoRequestsInFlightEachGetTheirAnswer();
    void isValidSignedUrl_data();
    void isValidSignedUrl();
    void extractAssetPath_data();
    void extractAssetPath();

private:
    // Lives for one data row, so its request counts start at zero and scripted replies do not
    // reach the next row.
    std::unique_ptr<UpdateServerFixture> m_fixture;
};

void tst_SignedUrlResolver::initTestCase()
{
    // QSettings objects made without arguments find their store by these two names, so they have
    // to be set before init() clears it.
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
}

void tst_SignedUrlResolver::init()
{
    // Clearing has to come before the fixture is made: the tests rely on the signer URL, secret
    // and storage host being set up with it, and clearing afterwards would leave the resolver
    // unconfigured.
    QSettings().clear();
    // A secret in the environment wins over the stored one, so one left in the developer's shell
    // would decide the outcome of the tests.
    qunsetenv(UpdateServerSettings::kSecretEnvironment);
    m_fixture = std::make_unique<UpdateServerFixture>();
    QVERIFY2(m_fixture->start(), qPrintable(m_fixture->errorString()));
}

void tst_SignedUrlResolver::cleanup()
{
    // Runs after a failed check too, so a variable set by a test that stopped halfway does not
    // reach the next one.
    m_fixture.reset();
    qunsetenv(UpdateServerSettings::kSecretEnvironment);
}

// Follows one successful resolve() from both ends: the signal the caller gets, and the request as
// the server received it.
void tst_SignedUrlResolver::resolveAnswersTheSignedUrlAndSendsTheSecretInItsHeaderOnly()
{
    // Made before the resolver, so that messages from its construction onwards are captured as
    // well.
    LogCapture log;
    SignedUrlResolver resolver;
    ResolverSpies spies(&resolver);
    // The blank and the ampersand test the escaping of the query: sent raw, the ampersand would
    // end the file parameter after "scripts/Ableton/Kalder2 Scripts" and the signer would be asked
    // for another asset.
    const QString asset = QStringLiteral("scripts/Ableton/Kalder2 Scripts&3.1.7.zip");
    resolver.resolve(asset, QStringLiteral("script"));
    QVERIFY(spies.waitForAnswer());

    QCOMPARE(spies.total(), 1);
    QCOMPARE(spies.resolved.size(), 1);
    QCOMPARE(spies.resolved.first().at(0).toString(), QStringLiteral("script"));
    QCOMPARE(spies.resolved.first().at(1).toUrl(), m_fixture->storageUrl(asset));
    // The list has exactly one element, which shows both that the path arrived whole and that the
    // signer was asked once.
    QCOMPARE(m_fixture->signedFiles(), QList<QByteArray> { asset.toUtf8() });
    QCOMPARE(m_fixture->signerSecrets(), QList<QByteArray> { UpdateServerFixture::kSecret });
    // The target is the path with its query, the part of a request that servers commonly write to
    // their access logs; the secret may travel in the header only.
    const QByteArray target = m_fixture->server().requests().first().target;
    QVERIFY(!target.contains(UpdateServerFixture::kSecret));
    for (const LogCapture::Entry& entry : log.entries())
        QVERIFY2(
            !entry.message.contains(QLatin1String(UpdateServerFixture::kSecret)), qPrintable(entry.message));
    // The signed URL is not logged either.
    QVERIFY(!log.containsMessage(QStringLiteral("app.signedurlresolver"), QStringLiteral("/storage/")));
}

// The request secret and the signature of a signed URL go from every later
// text by value, whatever shape a peer quotes them in.
void tst_SignedUrlResolver::whatTheSignerHandsOutIsKnownByValue()
{
    const QString asset = QStringLiteral("firmware/Kalder2/kalder2_v638.kfw");
    // The signature comes last in the query, behind an ordinary parameter, and the signed URL
    // still passes the storage host check because it is the fixture's own.
    m_fixture->signerAnswers(asset,
        LoopbackHttpsServer::respond(200,
            m_fixture->storageUrl(asset).toString(QUrl::FullyEncoded).toUtf8()
                + "?X-Goog-Expires=900&X-Goog-Signature=" + UpdateServerFixture::kSignature));
    // The request has to be complete before the texts below are redacted, since it is in the
    // course of it that the secret and the signature become known values.
    SignedUrlResolver resolver;
    ResolverSpies spies(&resolver);
    resolver.resolve(asset, QStringLiteral("firmware"));
    QVERIFY(spies.waitForAnswer());
    QCOMPARE(spies.resolved.size(), 1);
    const QString signature = QLatin1String(UpdateServerFixture::kSignature);
    const QString secret = QLatin1String(UpdateServerFixture::kSecret);
    // Three shapes without any URL around them: the signature inside a sentence, the secret in
    // capitals as a JSON value, and both run together after percent-encoding. A search for URL or
    // parameter patterns would find nothing to hold on to.
    for (const QString& text : { QStringLiteral("refused, signature %1 expired").arg(signature),
             QStringLiteral("{\"s\":\"%1\"}").arg(secret.toUpper()),
             QStringLiteral("echo %1").arg(
                 QString::fromLatin1(QUrl::toPercentEncoding(signature + secret))) }) {
        const QString shown = UrlRedaction::forText(text);
        // Compared without regard to case, because the second text holds the secret in capitals
        // and a plain comparison would miss it there.
        QVERIFY2(
            !shown.contains(signature, Qt::CaseInsensitive) && !shown.contains(secret, Qt::CaseInsensitive),
            qPrintable(shown));
    }
}

// Each row gives the signer's reply, the secret to store, and the text expected from either entry
// point. The texts are parts of messages, since the full ones can hold a port that changes with
// every run.
void tst_SignedUrlResolver::signerFailuresEndInOneFailure_data()
{
    QTest::addColumn<LoopbackHttpsServer::Reply>("reply");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("resolveMessage");
    QTest::addColumn<QString>("fetchMessage");

    const QString good = QLatin1String(UpdateServerFixture::kSecret);
    const QString invalidLong = QLatin1String(kInvalidLong);
    const QString invalidShort = QLatin1String(kInvalidShort);
    // Only the first two characters change, so the secret keeps its length and lower case, passes
    // the settings check and is really sent; the 401 then comes from the signer. The reply column
    // stays at its default, as the test does not script it for this row.
    QTest::newRow("wrong secret: 401")
        << LoopbackHttpsServer::Reply() << QString(good).replace(0, 2, "ff")
        << QString::fromLatin1(kAuthFailed) << QString::fromLatin1(kAuthFailed);
    // The status, the network layer's error name and the URL without its query.
    QTest::newRow("500") << LoopbackHttpsServer::respond(500) << good
                         << QStringLiteral("HTTP 500 (InternalServerError) for https://127.0.0.1:")
                         << QStringLiteral("HTTP 500 (InternalServerError) for https://127.0.0.1:");
    // 401 has a text of its own that speaks of authentication, while 403 is reported like other
    // HTTP errors.
    QTest::newRow("403") << LoopbackHttpsServer::respond(403) << good
                         << QStringLiteral("HTTP 403 (ContentAccessDenied) for https://127.0.0.1:")
                         << QStringLiteral("HTTP 403 (ContentAccessDenied) for https://127.0.0.1:");
    // The host is right and only the scheme is wrong, so this row fails if the scheme check is
    // dropped.
    QTest::newRow("http URL") << LoopbackHttpsServer::respond(200, "http://127.0.0.1/storage/x.kfw") << good
                              << invalidLong << invalidShort;
    // This name starts with the storage host, so a check by prefix would accept it. The row with
    // "a" in front is the counterpart that a check by suffix would accept.
    QTest::newRow("look-alike host") << LoopbackHttpsServer::respond(
        200, "https://127.0.0.1.evil.example/x.kfw")
                                     << good << invalidLong << invalidShort;
    QTest::newRow("other host") << LoopbackHttpsServer::respond(200, "https://example.com/x.kfw") << good
                                << invalidLong << invalidShort;
    QTest::newRow("host only contains it") << LoopbackHttpsServer::respond(200, "https://a127.0.0.1/x.kfw")
                                           << good << invalidLong << invalidShort;
    // The long run of x makes the page recognisable: the test searches the log for "xxx" to show
    // that the body was not copied into it.
    QTest::newRow("HTML page") << LoopbackHttpsServer::respond(
        200, "<html><body>" + QByteArray(300, 'x') + "</body></html>")
                               << good << invalidLong << invalidShort;
    QTest::newRow("empty body") << LoopbackHttpsServer::respond(200, "") << good << invalidLong
                                << invalidShort;
    // The value 5ec7e7 in this and the next rows is a marker that the test searches for in the log
    // lines.
    QTest::newRow("signed URL of another host")
        << LoopbackHttpsServer::respond(200, "https://example.com/x.kfw?X-Goog-Signature=5ec7e7") << good
        << invalidLong << invalidShort;
    // The marker stands behind a blank and quotes. A redaction that took the first blank for the
    // end of the URL would cut too early and leave the signature in the text.
    QTest::newRow("signed URL of another host, a blank and quotes before its signature")
        << LoopbackHttpsServer::respond(200,
               "https://example.com/x.kfw?response-content-disposition=attachment; filename=\"fw.kfw\""
               "&X-Goog-Signature=5ec7e7")
        << good << invalidLong << invalidShort;
    // Qt's texts quote URLs decoded: a blank or a quote in the path is no end of the URL.
    QTest::newRow("signed URL of another host, a blank in its decoded path")
        << LoopbackHttpsServer::respond(200, "https://example.com/fw 1.kfw?X-Goog-Signature=5ec7e7") << good
        << invalidLong << invalidShort;
    QTest::newRow("http URL, a quote in its path")
        << LoopbackHttpsServer::respond(200, "http://127.0.0.1/storage/\"fw\".kfw?X-Goog-Signature=5ec7e7")
        << good << invalidLong << invalidShort;
    // A body that would pass for a signed URL, under a status that is no success.
    const QString notSuccess = QStringLiteral("HTTP %1 (not a success status) for https://127.0.0.1:");
    // These statuses lie below 400, where the network layer begins to name errors, and are not
    // followed as redirects. Without a check of the status itself the body would be taken for a
    // valid signed URL.
    for (const int status : { 300, 306, 399 }) {
        QTest::addRow("%d with a signed URL", status)
            << LoopbackHttpsServer::respond(status, "https://127.0.0.1/storage/x.kfw") << good
            << notSuccess.arg(status) << notSuccess.arg(status);
    }
    // Apart from the loop above because a 304 has no body, so there is no signed URL to put in it.
    QTest::newRow("304") << LoopbackHttpsServer::respond(304) << good << notSuccess.arg(304)
                         << notSuccess.arg(304);
    const QString loop = QStringLiteral("Redirect loop: more than %1 redirects for https://127.0.0.1:")
                             .arg(ReplyGuard::kMaxRedirects);
    // The target is the signer's own address for the same file, so every followed redirect meets
    // the same reply again until the limit ends it.
    QTest::newRow("redirect loop") << LoopbackHttpsServer::redirect(
        302, QByteArray("/signer.php?file=") + QUrl::toPercentEncoding(kAsset))
                                   << good << loop << loop;
    // Refused as it arrives, never held whole.
    const QString tooLarge = ReplyGuard::bodyTooLargeText(UpdateNetwork::kMaxSignerReplyBytes);
    // One byte more than the bound, the smallest reply that has to be refused.
    LoopbackHttpsServer::Reply large
        = LoopbackHttpsServer::respond(200, QByteArray(UpdateNetwork::kMaxSignerReplyBytes + 1, 'h'));
    QTest::newRow("reply past the bound") << large << good << tooLarge << tooLarge;
    // Without an announced length the size is known only by counting what arrives. The row above
    // already holds its own copy, so this change does not touch it.
    large.withoutLength = true;
    QTest::newRow("reply past the bound, length not announced") << large << good << tooLarge << tooLarge;
}

// Runs each row twice, through resolve() and then through resolveAndFetch(), since the two report
// the same failure by different signals and partly in different words. Each run has its own
// resolver and spies, so total() counts one request.
void tst_SignedUrlResolver::signerFailuresEndInOneFailure()
{
    QFETCH(LoopbackHttpsServer::Reply, reply);
    QFETCH(QString, secret);
    QFETCH(QString, resolveMessage);
    QFETCH(QString, fetchMessage);
    // Stores the row's secret before a resolver is made; in all rows but the first it is the one
    // the signer accepts.
    m_fixture->writeSettings(secret);
    // The wrong-secret row meets the signer's own check.
    if (secret == QLatin1String(UpdateServerFixture::kSecret))
        m_fixture->signerAnswers(QLatin1String(kAsset), reply);

    // Stands outside both blocks, so the checks at the end cover the log lines of both runs.
    LogCapture log;
    {
        SignedUrlResolver resolver;
        ResolverSpies spies(&resolver);
        resolver.resolve(QLatin1String(kAsset), QStringLiteral("firmware"));
        QVERIFY(spies.waitForAnswer());
        QCOMPARE(spies.total(), 1);
        QCOMPARE(spies.resolveFailed.size(), 1);
        QCOMPARE(spies.resolveFailed.first().at(0).toString(), QStringLiteral("firmware"));
        QVERIFY2(spies.resolveFailed.first().at(1).toString().contains(resolveMessage),
            qPrintable(spies.resolveFailed.first().at(1).toString()));
    }
    {
        SignedUrlResolver resolver;
        ResolverSpies spies(&resolver);
        resolver.resolveAndFetch(QLatin1String(kAsset));
        QVERIFY(spies.waitForAnswer());
        QCOMPARE(spies.total(), 1);
        QCOMPARE(spies.dataFailed.size(), 1);
        QVERIFY2(spies.dataFailed.first().at(0).toString().contains(fetchMessage),
            qPrintable(spies.dataFailed.first().at(0).toString()));
    }
    // A failed signer step must end the whole request: storage is not asked, not even by
    // resolveAndFetch().
    QCOMPARE(m_fixture->storageRequestCount(), 0);
    // A refused body is logged by its length and host only.
    for (const QString& line : log.messages(QStringLiteral("app.signedurlresolver"))) {
        QVERIFY2(!line.contains(QStringLiteral("xxx")), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("5ec7e7")), qPrintable(line));
        // Rows that fail by status, size or redirect write no such line, so the form is checked
        // only where the line exists.
        if (line.contains(QStringLiteral("invalid URL")))
            QVERIFY2(line.contains(QStringLiteral(" bytes, host \"")), qPrintable(line));
    }
}

// An empty failure text marks a row that must deliver its data; in the others the data column is
// left empty and not looked at.
void tst_SignedUrlResolver::dataStep_data()
{
    QTest::addColumn<LoopbackHttpsServer::Reply>("storage");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("failure");

    // The same bytes are served as moved.json by the test, so the row that follows a redirect can
    // expect this document.
    const QByteArray document = "{\"schemaVersion\":\"2.0.49\"}";
    QTest::newRow("bytes") << LoopbackHttpsServer::respond(200, document) << document << QString();
    // A success status with no bytes counts as a failure, so dataReady is not emitted with an
    // empty document.
    QTest::newRow("empty") << LoopbackHttpsServer::respond(200, "") << QByteArray()
                           << QStringLiteral("Server returned empty data.");
    QTest::newRow("404") << LoopbackHttpsServer::respond(404) << QByteArray()
                         << QStringLiteral("HTTP 404 (ContentNotFoundError) for https://127.0.0.1:");
    // Refused for its scheme although the host is the storage host.
    QTest::newRow("redirect to http")
        << LoopbackHttpsServer::redirect(302, "http://127.0.0.1:9/plain.json") << QByteArray()
        << QStringLiteral("Redirect to a non-HTTPS address refused");
    // The storage check holds for where the data comes from (%1: the server's port).
    QTest::newRow("redirect on the signed host")
        << LoopbackHttpsServer::redirect(302, "/storage/moved.json?X-Goog-Signature=2") << document
        << QString();
    // The name leads to the same machine and port, so only the difference in the host's name can
    // cause the refusal.
    QTest::newRow("redirect to another host name")
        << LoopbackHttpsServer::redirect(302, "https://localhost:%1/storage/moved.json") << QByteArray()
        << QStringLiteral("Redirect to another host refused: https://localhost:");
    for (const int status : { 300, 306, 399 }) {
        QTest::addRow("%d with a document", status)
            << LoopbackHttpsServer::respond(status, document) << QByteArray()
            << QStringLiteral("HTTP %1 (not a success status) for https://127.0.0.1:").arg(status);
    }
    QTest::newRow("304") << LoopbackHttpsServer::respond(304) << QByteArray()
                         << QStringLiteral("HTTP 304 (not a success status) for https://127.0.0.1:");
    // This is the path the test asks for, so the redirect leads back to itself; the two strings
    // have to stay the same.
    QTest::newRow("redirect loop on the signed host")
        << LoopbackHttpsServer::redirect(302, "/storage/software/TalvixLink/compatibility_registry.json")
        << QByteArray() << QStringLiteral("Redirect loop: more than");
    // One byte past the document bound, which is a separate constant from that of the signer's
    // reply.
    QTest::newRow("document past the bound")
        << LoopbackHttpsServer::respond(200, QByteArray(UpdateNetwork::kMaxDocumentBytes + 1, ' '))
        << QByteArray() << ReplyGuard::bodyTooLargeText(UpdateNetwork::kMaxDocumentBytes);
}

// Lets the signer answer normally and scripts only the storage reply, so each failure here belongs
// to the second step.
void tst_SignedUrlResolver::dataStep()
{
    QFETCH(LoopbackHttpsServer::Reply, storage);
    QFETCH(QByteArray, data);
    QFETCH(QString, failure);
    const QString asset = QStringLiteral("software/TalvixLink/compatibility_registry.json");
    // The port is known only once the server runs, after the rows were written, which is why they
    // carry %1 as a placeholder.
    const QByteArray port = QByteArray::number(m_fixture->storageUrl(QString()).port());
    // Changes the row's headers in place, before the reply is handed to the fixture; a header
    // without %1 stays as it is.
    for (auto& header : storage.headers)
        header.second.replace("%1", port);
    m_fixture->serve(asset, storage);
    // Served in every row, so that a redirect followed against the rules would bring a real
    // document and be noticed.
    m_fixture->serve(QStringLiteral("moved.json"), "{\"schemaVersion\":\"2.0.49\"}");

    SignedUrlResolver resolver;
    ResolverSpies spies(&resolver);
    resolver.resolveAndFetch(asset);
    QVERIFY(spies.waitForAnswer());
    QCOMPARE(spies.total(), 1);
    if (failure.isEmpty()) {
        QCOMPARE(spies.data.size(), 1);
        QCOMPARE(spies.data.first().at(0).toByteArray(), data);
    } else {
        QCOMPARE(spies.dataFailed.size(), 1);
        // The wording is matched in any letter case.
        QVERIFY2(spies.dataFailed.first().at(0).toString().contains(failure, Qt::CaseInsensitive),
            qPrintable(spies.dataFailed.first().at(0).toString()));
    }
    // The data request carries no secret, and a refused redirect is not followed.
    for (const LoopbackHttpsServer::Request& request : m_fixture->server().requests()) {
        // The secret is meant for the signer alone; a storage request that carried it would hand
        // it to a second party. The header is looked up by its lower-case name.
        if (request.path().startsWith(UpdateServerFixture::kStoragePrefix))
            QVERIFY(!request.headers.contains("x-talvixlink-secret"));
        if (!failure.isEmpty())
            QVERIFY(request.path() != "/storage/moved.json");
    }
}

// There is no row for resolve() with a stalled storage, as resolve() ends before storage is asked.
void tst_SignedUrlResolver::aStalledRequestEndsInItsFailureSignal_data()
{
    QTest::addColumn<bool>("stallSigner");
    QTest::addColumn<bool>("fetch");
    QTest::newRow("resolve, signer silent") << true << false;
    QTest::newRow("fetch, signer silent") << true << true;
    QTest::newRow("fetch, storage stops mid-body") << false << true;
}

// Covers both kinds of silence: a signer that does not answer, and a storage whose body breaks off
// while the connection stays open. In the second case the signer step has already succeeded.
void tst_SignedUrlResolver::aStalledRequestEndsInItsFailureSignal()
{
    QFETCH(bool, stallSigner);
    QFETCH(bool, fetch);
    if (stallSigner)
        m_fixture->signerAnswers(QLatin1String(kAsset), LoopbackHttpsServer::stall());
    else
        m_fixture->serve(QLatin1String(kAsset), LoopbackHttpsServer::partial(QByteArray(4096, 'k'), 100));

    SignedUrlResolver resolver;
    // Checks the default before shortening it, so the value used in practice is covered without
    // waiting half a minute.
    QCOMPARE(resolver.noDataTimeoutMs(), 30000);
    // Set before the request starts, so that it applies to it.
    resolver.setNoDataTimeoutMs(kShortTimeoutMs);
    ResolverSpies spies(&resolver);
    if (fetch)
        resolver.resolveAndFetch(QLatin1String(kAsset));
    else
        resolver.resolve(QLatin1String(kAsset), QStringLiteral("firmware"));
    QVERIFY(spies.waitForAnswer());
    QCOMPARE(spies.total(), 1);
    // value() gives an empty default when the spy is empty. If the wrong signal came, the check
    // below fails with an empty message and no element is read past the end.
    const QString message = fetch ? spies.dataFailed.value(0).value(0).toString()
                                  : spies.resolveFailed.value(0).value(1).toString();
    QVERIFY2(message.startsWith(QStringLiteral("No data received for")), qPrintable(message));
}

// Every arriving byte restarts the network layer's own time-out; the overall
// deadline ends a peer that sends one byte at a time, in either step.
void tst_SignedUrlResolver::aTrickleIsCutByTheDeadline_data()
{
    QTest::addColumn<bool>("trickleSigner");
    QTest::addColumn<bool>("fetch");
    QTest::newRow("resolve, signer trickles") << true << false;
    QTest::newRow("fetch, signer trickles") << true << true;
    QTest::newRow("fetch, storage trickles") << false << true;
}

// Uses a clock moved by hand for the overall deadline, so the test does not sit through it while
// the bytes keep trickling in over a real connection.
void tst_SignedUrlResolver::aTrickleIsCutByTheDeadline()
{
    QFETCH(bool, trickleSigner);
    QFETCH(bool, fetch);
    // The announced length decides the deadline, so the same number has to be used for the reply,
    // for the timer and for the expected text.
    constexpr qint64 kAnnounced = 100000;
    const LoopbackHttpsServer::Reply trickle = LoopbackHttpsServer::trickle(QByteArray(kAnnounced, 'k'), 10);
    if (trickleSigner)
        m_fixture->signerAnswers(QLatin1String(kAsset), trickle);
    else
        m_fixture->serve(QLatin1String(kAsset), trickle);

    // Shared between the resolver, which sets its timers on it, and the test, which moves it.
    const auto clock = std::make_shared<ManualTimeSource>();
    SignedUrlResolver resolver;
    // Has to be set before the request starts; timers made on another clock would not react to
    // advanceMs().
    resolver.setTimeSource(clock);
    ResolverSpies spies(&resolver);
    if (fetch)
        resolver.resolveAndFetch(QLatin1String(kAsset));
    else
        resolver.resolve(QLatin1String(kAsset), QStringLiteral("firmware"));
    // A trickling signer is reached with the first request, a trickling storage with the second,
    // after the signer has answered.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture->server().requests().size(), trickleSigner ? 1 : 2, 20000);
    // The headers are in (their own deadline is over): the deadline fits the announced length.
    QTRY_COMPARE_WITH_TIMEOUT(clock->msUntilNextTimer(), ReplyGuard::deadlineMs(kAnnounced), 20000);
    // Moving the clock before the body deadline is in place would let the header deadline expire
    // instead and give another message. One step of exactly the deadline's length is enough.
    clock->advanceMs(ReplyGuard::deadlineMs(kAnnounced));
    QVERIFY(spies.waitForAnswer());
    QCOMPARE(spies.total(), 1);
    const QString message = fetch ? spies.dataFailed.value(0).value(0).toString()
                                  : spies.resolveFailed.value(0).value(1).toString();
    // The exact text shows that the overall deadline ended the request, and not the time-out for
    // missing data.
    QCOMPARE(message, ReplyGuard::deadlineText(ReplyGuard::deadlineMs(kAnnounced)));
}

// Header bytes without end grow in memory until the headers end: their own
// deadline from the request's sending ends them, in either step.
void tst_SignedUrlResolver::unendingHeadersEndAtTheirDeadlineInEitherStep_data()
{
    // Two forms of flood: ever more complete lines, and one line that does not end. A limit on the
    // number of lines would not stop the second.
    QTest::addColumn<bool>("floodSigner");
    QTest::addColumn<bool>("fetch");
    QTest::addColumn<LoopbackHttpsServer::Reply>("flood");
    const LoopbackHttpsServer::Reply lines
        = LoopbackHttpsServer::flood(LoopbackHttpsServer::Flood::HeaderLines);
    const LoopbackHttpsServer::Reply line
        = LoopbackHttpsServer::flood(LoopbackHttpsServer::Flood::HeaderLine);
    QTest::newRow("resolve, header lines without end") << true << false << lines;
    QTest::newRow("resolve, a header line without end") << true << false << line;
    QTest::newRow("fetch, signer sends header lines without end") << true << true << lines;
    QTest::newRow("fetch, storage sends header lines without end") << false << true << lines;
    QTest::newRow("fetch, storage sends a header line without end") << false << true << line;
}

// The headers never finish here, so no body length is known and the deadline that depends on it
// cannot be set; the fixed header deadline is the one under test.
void tst_SignedUrlResolver::unendingHeadersEndAtTheirDeadlineInEitherStep()
{
    QFETCH(bool, floodSigner);
    QFETCH(bool, fetch);
    QFETCH(LoopbackHttpsServer::Reply, flood);
    if (floodSigner)
        m_fixture->signerAnswers(QLatin1String(kAsset), flood);
    else
        m_fixture->serve(QLatin1String(kAsset), flood);

    const auto clock = std::make_shared<ManualTimeSource>();
    SignedUrlResolver resolver;
    resolver.setTimeSource(clock);
    ResolverSpies spies(&resolver);
    if (fetch)
        resolver.resolveAndFetch(QLatin1String(kAsset));
    else
        resolver.resolve(QLatin1String(kAsset), QStringLiteral("firmware"));
    // Well past any bound a header parser would set, and the header deadline is next.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture->server().floodedBytes() > 1024 * 1024
            && clock->msUntilNextTimer() == ReplyGuard::kHeaderTimeoutMs,
        20000);
    // More than 1048576 bytes have been sent by now, yet the clock has stood still since the
    // request began. This step takes it exactly to the header deadline.
    clock->advanceMs(ReplyGuard::kHeaderTimeoutMs);
    QVERIFY(spies.waitForAnswer());
    QCOMPARE(spies.total(), 1);
    const QString message = fetch ? spies.dataFailed.value(0).value(0).toString()
                                  : spies.resolveFailed.value(0).value(1).toString();
    // Compared in full, so that an end for another reason, such as the parser refusing the
    // headers, does not pass.
    QCOMPARE(message, ReplyGuard::headersText(ReplyGuard::kHeaderTimeoutMs));
}

// Storage refuses an expired signature with 403; the network layer's text
// quotes the URL decoded, so neither the answer nor the log may come from it.
void tst_SignedUrlResolver::aRefusedFetchKeepsTheSignedQueryOutOfTheMessage_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<bool>("redirected");
    // Every query runs twice, once in the URL the signer hands out and once in the address of a
    // redirect from storage.
    for (const UpdateServerFixture::SignedQuery& row : UpdateServerFixture::signedQueries()) {
        QTest::addRow("%s", row.name) << row.query << false;
        QTest::addRow("%s, after a redirect", row.name) << row.query << true;
    }
}

void tst_SignedUrlResolver::aRefusedFetchKeepsTheSignedQueryOutOfTheMessage()
{
    QFETCH(QByteArray, query);
    QFETCH(bool, redirected);
    const QString asset = QStringLiteral("software/TalvixLink/compatibility_registry.json");
    // Fully encoded, because it is sent as the plain body of the signer's reply and has to be a
    // valid URL there.
    const QByteArray signedUrl = m_fixture->storageUrl(asset).toString(QUrl::FullyEncoded).toUtf8();
    // In this case the signer's URL carries only a harmless value, and the query under test first
    // appears in the redirect's target. What was learned from the signer's reply cannot help to
    // remove it.
    if (redirected) {
        m_fixture->signerAnswers(
            asset, LoopbackHttpsServer::respond(200, signedUrl + "?X-Goog-Signature=0k"));
        m_fixture->serve(asset, LoopbackHttpsServer::redirect(302, "/storage/refused.json" + query));
        m_fixture->serve(QStringLiteral("refused.json"), LoopbackHttpsServer::respond(403));
    } else {
        m_fixture->signerAnswers(asset, LoopbackHttpsServer::respond(200, signedUrl + query));
        m_fixture->serve(asset, LoopbackHttpsServer::respond(403));
    }
    LogCapture log;
    SignedUrlResolver resolver;
    ResolverSpies spies(&resolver);
    resolver.resolveAndFetch(asset);
    QVERIFY(spies.waitForAnswer());
    QCOMPARE(spies.dataFailed.size(), 1);
    const QString message = spies.dataFailed.first().at(0).toString();
    QVERIFY2(!message.contains(QLatin1String(UpdateServerFixture::kSignature)), qPrintable(message));
    // What remains of the URL is scheme, host and port. Path and query are both gone, so the check
    // does not depend on knowing how a given query is written.
    QVERIFY2(message.startsWith(QStringLiteral("HTTP 403 (ContentAccessDenied) for https://127.0.0.1:"))
            && !message.contains(QStringLiteral("/storage/")) && !message.contains(QLatin1Char('?')),
        qPrintable(message));
    // The caller and the log get the same text, so one wording has to be fit for both.
    QVERIFY(log.contains(QtWarningMsg, message));
    // Looks at all captured entries, not just those of the resolver's own category.
    for (const LogCapture::Entry& entry : log.entries())
        QVERIFY2(!entry.message.contains(QLatin1String(UpdateServerFixture::kSignature)),
            qPrintable(entry.message));
}

void tst_SignedUrlResolver::theSignerRequestFollowsNoRedirectToAnotherOrigin_data()
{
    QTest::addColumn<bool>("otherPort");
    QTest::newRow("same host, another port") << true;
    QTest::newRow("another host name, same port") << false;
}

// The signer request carries the secret, so it may be redirected only within its own scheme, host
// and port. The two rows change one of these at a time, the port or the host name.
void tst_SignedUrlResolver::theSignerRequestFollowsNoRedirectToAnotherOrigin()
{
    QFETCH(bool, otherPort);
    LoopbackHttpsServer other;
    QVERIFY2(other.start(), qPrintable(other.errorString()));
    // Makes the second server's certificate acceptable. Otherwise the handshake would already
    // fail, and the absence of requests would say nothing about the redirect rule.
    UpdateServerFixture::trust(other);
    // A valid answer for anyone who does follow: the resolver would then report success and the
    // checks below would fail.
    other.setDefaultReply(
        LoopbackHttpsServer::respond(200, m_fixture->storageUrl("x.kfw").toString().toUtf8()));
    QUrl target
        = otherPort ? other.url(QStringLiteral("/signer.php")) : m_fixture->server().url("/signer.php");
    // Leads to the fixture's own server under another name, so the port is the same and only the
    // host name differs.
    if (!otherPort)
        target.setHost(QStringLiteral("localhost"));
    m_fixture->signerAnswers(
        QLatin1String(kAsset), LoopbackHttpsServer::redirect(307, target.toString().toUtf8()));

    SignedUrlResolver resolver;
    ResolverSpies spies(&resolver);
    resolver.resolve(QLatin1String(kAsset), QStringLiteral("firmware"));
    QVERIFY(spies.waitForAnswer());
    QCOMPARE(spies.resolveFailed.size(), 1);
    QCOMPARE(spies.total(), 1);
    // This count matters for the row with another port. In the other row the redirect points back
    // to the fixture, where a followed one would show as a second signer request.
    QCOMPARE(other.requests().size(), 0);
    QCOMPARE(m_fixture->signerRequestCount(), 1);
}

// A peer whose certificate the system does not trust (self-signed, not in the
// CA set) ends the request in its handshake: it never reads a request, so
// neither the secret nor the signed query reaches it, in either step.
void tst_SignedUrlResolver::anUntrustedCertificateGetsNoRequestAndNoSecret()
{
    // Started without the trust() call that the redirect test makes, which is the whole difference
    // between the two servers.
    LoopbackHttpsServer untrusted;
    QVERIFY2(untrusted.start(), qPrintable(untrusted.errorString()));
    {
        // First the storage step: the URL names the right host on another port, and the port is
        // not part of the host check, so it is accepted and the failure comes from the handshake.
        m_fixture->signerAnswers(QLatin1String(kAsset),
            LoopbackHttpsServer::respond(
                200, untrusted.url(QStringLiteral("/storage/x.json")).toString().toUtf8() + "?sig=1"));
        SignedUrlResolver resolver;
        ResolverSpies spies(&resolver);
        resolver.resolveAndFetch(QLatin1String(kAsset));
        QVERIFY(spies.waitForAnswer());
        QCOMPARE(spies.dataFailed.size(), 1);
        QVERIFY2(spies.dataFailed.first().at(0).toString().contains(QStringLiteral(
                     "TLS handshake failed: the server's certificate is not from an authority")),
            qPrintable(spies.dataFailed.first().at(0).toString()));
    }
    // Now the signer step: the stored signer URL is pointed at the same server before the next
    // resolver is made.
    QSettings().setValue(QLatin1String(UpdateServerSettings::kSignerUrlKey),
        untrusted.url(QStringLiteral("/signer.php")).toString());
    {
        SignedUrlResolver resolver;
        ResolverSpies spies(&resolver);
        resolver.resolve(QLatin1String(kAsset), QStringLiteral("firmware"));
        QVERIFY(spies.waitForAnswer());
        QCOMPARE(spies.total(), 1);
        QCOMPARE(spies.resolveFailed.size(), 1);
        QVERIFY2(spies.resolveFailed.first().at(1).toString().contains(QStringLiteral(
                     "TLS handshake failed: the server's certificate is not from an authority")),
            qPrintable(spies.resolveFailed.first().at(1).toString()));
    }
    // Covers both blocks, as the server has lived through both.
    QCOMPARE(untrusted.requests().size(), 0);
    // The one request is from the first block, which needed the fixture's signer to get its URL;
    // the second block went past it.
    QCOMPARE(m_fixture->signerRequestCount(), 1);
}

// Each row spoils a single setting and leaves the others valid, so the logged reason can only come
// from that one. An invalid QVariant means that the key is removed.
void tst_SignedUrlResolver::withoutSettingsNothingIsSentAndTheReasonIsLoggedOnce_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no secret") << UpdateServerSettings::kRequestSecretKey << QVariant()
                               << "no request secret";
    // The accepted secret with nothing but its letter case changed.
    QTest::newRow("upper-case secret")
        << UpdateServerSettings::kRequestSecretKey
        << QVariant(QString::fromLatin1(UpdateServerFixture::kSecret).toUpper()) << "not 64 lower-case";
    // Eight characters where 64 are required.
    QTest::newRow("short secret") << UpdateServerSettings::kRequestSecretKey << QVariant("00112233")
                                  << "not 64";
    QTest::newRow("no signer") << UpdateServerSettings::kSignerUrlKey << QVariant() << "no signer URL";
    QTest::newRow("http signer") << UpdateServerSettings::kSignerUrlKey
                                 << QVariant("http://127.0.0.1:1/signer.php") << "not an https URL";
    // The scheme is right here and the path is not; the same reason text covers both.
    QTest::newRow("other path") << UpdateServerSettings::kSignerUrlKey << QVariant("https://127.0.0.1:1/sign")
                                << "not an https URL";
    QTest::newRow("no storage host") << UpdateServerSettings::kStorageHostKey << QVariant()
                                     << "no storage host";
    QTest::newRow("storage host with a path")
        << UpdateServerSettings::kStorageHostKey << QVariant("127.0.0.1/x") << "not a host name";
}

void tst_SignedUrlResolver::withoutSettingsNothingIsSentAndTheReasonIsLoggedOnce()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, reason);
    // QSettings objects on the same store see each other's changes at once within a process, so
    // the resolver meets these without a sync.
    QSettings settings;
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);

    LogCapture log;
    SignedUrlResolver resolver;
    ResolverSpies spies(&resolver);
    resolver.resolve(QLatin1String(kAsset), QStringLiteral("firmware"));
    resolver.resolveAndFetch(QLatin1String(kAsset));
    // Both calls have to be answered, one by each failure signal; waitForAnswer() would be content
    // with the first.
    QTRY_COMPARE(spies.total(), 2);
    QCOMPARE(spies.resolveFailed.first().at(1).toString(), SignedUrlResolver::notConfiguredMessage());
    QCOMPARE(spies.dataFailed.first().at(0).toString(), SignedUrlResolver::notConfiguredMessage());
    QCOMPARE(m_fixture->server().requests().size(), 0);
    // Two refused requests, but one warning.
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Downloads are not configured")), 1);
    QVERIFY2(
        log.contains(QtWarningMsg, reason), qPrintable(log.messages("app.signedurlresolver").join('\n')));
    // Compared in any letter case, since one row stores the secret in capitals.
    for (const LogCapture::Entry& entry : log.entries())
        QVERIFY(!entry.message.contains(QStringLiteral("00112233445566778899"), Qt::CaseInsensitive));
}

// The stored value is unusable on purpose, so a resolved URL can only be due to the secret from
// the environment.
void tst_SignedUrlResolver::theEnvironmentSecretReplacesTheStoredOne()
{
    m_fixture->writeSettings(QStringLiteral("not a secret"));
    qputenv(UpdateServerSettings::kSecretEnvironment, UpdateServerFixture::kSecret);
    SignedUrlResolver resolver;
    ResolverSpies spies(&resolver);
    resolver.resolve(QLatin1String(kAsset), QStringLiteral("firmware"));
    QVERIFY(spies.waitForAnswer());
    QCOMPARE(spies.resolved.size(), 1);

    // Set but empty: the stored one counts.
    qputenv(UpdateServerSettings::kSecretEnvironment, "");
    // The same resolver that has just succeeded now fails, so the settings have to be read for
    // each request and not kept from the first.
    resolver.resolve(QLatin1String(kAsset), QStringLiteral("firmware"));
    // Waits on this spy alone, because the total is already above zero from the first answer.
    QTRY_COMPARE(spies.resolveFailed.size(), 1);
    QCOMPARE(spies.resolveFailed.first().at(1).toString(), SignedUrlResolver::notConfiguredMessage());
}

void tst_SignedUrlResolver::cancelAllInEitherStepEmitsNothing_data()
{
    QTest::addColumn<bool>("inSignerStep");
    QTest::newRow("signer step") << true;
    QTest::newRow("data step") << false;
}

// Either step is left hanging by its server, so the request is certain to be open when it is
// cancelled.
void tst_SignedUrlResolver::cancelAllInEitherStepEmitsNothing()
{
    QFETCH(bool, inSignerStep);
    if (inSignerStep)
        m_fixture->signerAnswers(QLatin1String(kAsset), LoopbackHttpsServer::stall());
    else
        m_fixture->serve(QLatin1String(kAsset), LoopbackHttpsServer::partial(QByteArray(4096, 'k'), 10));

    SignedUrlResolver resolver;
    ResolverSpies spies(&resolver);
    resolver.resolveAndFetch(QLatin1String(kAsset));
    // The signer step has sent one request, the data step two. Waiting for that number makes sure
    // the cancellation falls into the step the row names.
    const int wanted = inSignerStep ? 1 : 2;
    QTRY_COMPARE(m_fixture->server().requests().size(), wanted);
    resolver.cancelAll();

    // A request issued afterwards is answered normally, and nothing else comes.
    const QString other = QStringLiteral("scripts/Reaper/x.zip");
    // Asks for another asset, one without a scripted reply, so the stalled answer does not affect
    // it.
    resolver.resolve(other, QStringLiteral("script"));
    QTRY_COMPARE(spies.resolved.size(), 1);
    // Gives events that are still pending a last chance to raise a late signal.
    QTest::qWait(0);
    // A signal from the cancelled request would make this two, whichever kind it was.
    QCOMPARE(spies.total(), 1);
}

// The two answers may come in either order, so each is read from its own spy and told apart by the
// type string, which has to come back with the right request.
void tst_SignedUrlResolver::twoRequestsInFlightEachGetTheirAnswer()
{
    m_fixture->signerAnswers(QStringLiteral("scripts/bad.zip"), LoopbackHttpsServer::respond(500));
    SignedUrlResolver resolver;
    ResolverSpies spies(&resolver);
    resolver.resolve(QLatin1String(kAsset), QStringLiteral("firmware"));
    resolver.resolve(QStringLiteral("scripts/bad.zip"), QStringLiteral("script"));
    QTRY_COMPARE(spies.total(), 2);
    QCOMPARE(spies.resolved.first().at(0).toString(), QStringLiteral("firmware"));
    QCOMPARE(spies.resolveFailed.first().at(0).toString(), QStringLiteral("script"));
}

void tst_SignedUrlResolver::isValidSignedUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("https on the storage host") << "https://127.0.0.1/a.kfw?sig=1" << true;
    QTest::newRow("upper-case scheme") << "HTTPS://127.0.0.1/a.kfw" << true;
    QTest::newRow("storage host with a port") << "https://127.0.0.1:8443/a.kfw" << true;
    QTest::newRow("http") << "http://127.0.0.1/a.kfw" << false;
    QTest::newRow("look-alike suffix") << "https://127.0.0.1.evil.example/a.kfw" << false;
    QTest::newRow("look-alike prefix") << "https://evil127.0.0.1/a.kfw" << false;
    // What stands before the @ is user information, and the host here is evil.example. A search
    // for the storage host right after the scheme would accept this URL.
    QTest::newRow("host in the user part") << "https://127.0.0.1@evil.example/a.kfw" << false;
    QTest::newRow("host in the path") << "https://evil.example/127.0.0.1" << false;
    QTest::newRow("not a URL") << "<html>" << false;
    QTest::newRow("space inside") << "https://127.0.0.1/a b.kfw" << false;
    // A signed URL is a few kilobytes: one of 100 KB (a hostile signer's) is none.
    const QString path
        = QStringLiteral("/a.kfw?sig=") + QString(SignedUrlResolver::kMaxSignedUrlChars, QLatin1Char('s'));
    // Scheme and host take 17 characters and "/a.kfw?sig=" another 11, so the full text is 28
    // longer than the limit. left() cuts it to exactly the limit, the longest length accepted.
    QTest::newRow("longest kept")
        << (QStringLiteral("https://127.0.0.1") + path).left(SignedUrlResolver::kMaxSignedUrlChars) << true;
    // The same text uncut, 28 characters too long and otherwise valid, so the length alone
    // decides.
    QTest::newRow("past the longest") << QStringLiteral("https://127.0.0.1") + path << false;
}

void tst_SignedUrlResolver::isValidSignedUrl()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(SignedUrlResolver::isValidSignedUrl(text), valid);
    // The storage host compares in any letter case.
    QSettings().setValue(
        QLatin1String(UpdateServerSettings::kStorageHostKey), QStringLiteral("Storage.Example"));
    // Setting and URL are each written in mixed case, so both sides have to be folded before they
    // are compared.
    QVERIFY(SignedUrlResolver::isValidSignedUrl(QStringLiteral("https://storage.EXAMPLE/a.kfw")));
    // Ignoring case must not loosen the comparison: a longer name that begins with the storage
    // host is still refused.
    QVERIFY(!SignedUrlResolver::isValidSignedUrl(QStringLiteral("https://storage.example.evil/a.kfw")));
}

// The rows cover the forms in which an asset may be named: a bare path, a signer URL and a storage
// URL. All come down to a decoded path without a leading slash.
void tst_SignedUrlResolver::extractAssetPath_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("path");
    QTest::newRow("plain path") << "firmware/Kalder2/kalder2_v638.kfw"
                                << "firmware/Kalder2/kalder2_v638.kfw";
    QTest::newRow("leading slash") << "/scripts/Ableton/Kalder2_AbletonScripts_3.1.7.zip"
                                   << "scripts/Ableton/Kalder2_AbletonScripts_3.1.7.zip";
    // The path is taken from the file parameter, and each %2F becomes a slash.
    QTest::newRow("signer URL")
        << "https://updates.example/signer.php?file=software%2FTalvixLink%2Fappcast.xml"
        << "software/TalvixLink/appcast.xml";
    // Without a file parameter the URL's own path is used; %20 becomes a blank, and the slash
    // after the host is dropped.
    QTest::newRow("old storage URL") << "https://storage.example/software/TalvixLink/TalvixLink%201.3.0.zip"
                                     << "software/TalvixLink/TalvixLink 1.3.0.zip";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_SignedUrlResolver::extractAssetPath()
{
    QFETCH(QString, input);
    QFETCH(QString, path);
    QCOMPARE(SignedUrlResolver::extractAssetPath(input), path);
}

// Makes a QCoreApplication, which gives the sockets and timers their event loop without needing a
// display.
QTEST_GUILESS_MAIN(tst_SignedUrlResolver)
#include "tst_SignedUrlResolver.moc"
