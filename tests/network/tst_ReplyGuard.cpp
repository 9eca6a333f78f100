#include "network/ReplyGuard.h"
#include "support/https/LoopbackHttpsServer.h"
#include "support/https/TrickleRelay.h"
#include "support/protocol/ManualTimeSource.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

namespace {

using Flood = LoopbackHttpsServer::Flood;
using ReplyGuard::Redirects;

constexpr int kAnswerWaitMs = 20000;
constexpr qint64 kCap = 64 * 1024;
// Far past any cap a header parser would set: the flood is well under way.
constexpr qint64 kFloodedEnough = 1024 * 1024;
const char kUploadBody[] = "{\"entries\":[]}";

} // namespace

Q_DECLARE_METATYPE(Redirects)
Q_DECLARE_METATYPE(LoopbackHttpsServer::Certificate)

// The rules every request to an outside server follows, against a TLS peer
// on loopback: what the signer, storage and log proxy steps all rely on.
class tst_ReplyGuard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void onlyAFinalStatusOf2xxSucceeds_data();
    void onlyAFinalStatusOf2xxSucceeds();
    void aRedirectLoopIsNamedAsSuch_data();
    void aRedirectLoopIsNamedAsSuch();
    void headersWithoutEndAreCutAtTheirDeadline_data();
    void headersWithoutEndAreCutAtTheirDeadline();
    void aBodyIsCutJustPastItsCap_data();
    void aBodyIsCutJustPastItsCap();
    void theDeadlineCountsTheRequestBody();
    void aCompressionBombIsNamedAsTooLargeOnceUnpacked();
    void aRefusedCertificateIsNamedForWhatIsWrong_data();
    void aRefusedCertificateIsNamedForWhatIsWrong();
    void aTrickledHandshakeEndsAtItsOwnDeadline();

private:
    QNetworkReply* send(bool post, const QString& path, Redirects redirects,
        const std::shared_ptr<ManualTimeSource>& clock, const QByteArray& body = kUploadBody);
    bool finish(QNetworkReply* reply);

    std::unique_ptr<LoopbackHttpsServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

void tst_ReplyGuard::init()
{
    m_server = std::make_unique<LoopbackHttpsServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_manager = std::make_unique<QNetworkAccessManager>();
}

void tst_ReplyGuard::cleanup()
{
    // A reply must not outlive its manager: the network thread still posts to
    // an aborted reply's manager (a redirect loop's last hop, say).
    const QList<QNetworkReply*> replies = findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
    for (QNetworkReply* reply : replies) {
        reply->abort();
        delete reply;
    }
    m_manager.reset();
    m_server.reset();
}

QNetworkReply* tst_ReplyGuard::send(bool post, const QString& path, Redirects redirects,
    const std::shared_ptr<ManualTimeSource>& clock, const QByteArray& body)
{
    QNetworkRequest request(m_server->url(path));
    request.setSslConfiguration(m_server->clientConfiguration());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const ReplyGuard::Limits limits { kCap };
    QNetworkReply* reply = post ? ReplyGuard::post(m_manager.get(), request, body, redirects, limits, clock)
                                : ReplyGuard::get(m_manager.get(), request, redirects, limits, clock);
    reply->setParent(this);
    return reply;
}

bool tst_ReplyGuard::finish(QNetworkReply* reply)
{
    return reply->isFinished() || QTest::qWaitFor([reply] { return reply->isFinished(); }, kAnswerWaitMs);
}

// A redirect status, a 1xx or a 304 is no data: the reply fails, named by its
// status, whichever redirect rule the request follows.
void tst_ReplyGuard::onlyAFinalStatusOf2xxSucceeds_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<Redirects>("redirects");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("failure"); // empty: success

    const QString notSuccess = QStringLiteral("HTTP %1 (not a success status) for https://127.0.0.1:");
    const struct
    {
        const char* name;
        bool post;
        Redirects redirects;
    } senders[] = { { "signer GET", false, Redirects::SameOrigin },
        { "download GET", false, Redirects::SameHost }, { "upload POST", true, Redirects::None } };
    for (const auto& sender : senders) {
        for (const int status : { 200, 204, 299 })
            QTest::addRow("%s, %d", sender.name, status)
                << sender.post << sender.redirects << status << QString();
        for (const int status : { 300, 304, 306, 399 }) {
            QTest::addRow("%s, %d", sender.name, status)
                << sender.post << sender.redirects << status << notSuccess.arg(status);
        }
        QTest::addRow("%s, 404", sender.name)
            << sender.post << sender.redirects << 404
            << QStringLiteral("HTTP 404 (ContentNotFoundError) for https://");
    }
    QTest::newRow("upload POST, 302 not followed") << true << Redirects::None << 302 << notSuccess.arg(302);
}

void tst_ReplyGuard::onlyAFinalStatusOf2xxSucceeds()
{
    QFETCH(bool, post);
    QFETCH(Redirects, redirects);
    QFETCH(int, status);
    QFETCH(QString, failure);
    // A body that would pass for data or a signed URL; a 304 carries none.
    const QByteArray body
        = status == 304 || status == 204 ? QByteArray() : m_server->url("/x.kfw").toString().toUtf8();
    LoopbackHttpsServer::Reply reply = LoopbackHttpsServer::respond(status, body);
    if (status == 302)
        reply.headers.append(qMakePair(QByteArray("Location"), QByteArray("/moved")));
    m_server->setRoute("/asked", [reply](const LoopbackHttpsServer::Request&) { return reply; });
    m_server->setRoute("/moved",
        [](const LoopbackHttpsServer::Request&) { return LoopbackHttpsServer::respond(200, "moved"); });

    const auto clock = std::make_shared<ManualTimeSource>();
    QNetworkReply* answer = send(post, QStringLiteral("/asked"), redirects, clock);
    QVERIFY(finish(answer));
    const QString message = ReplyGuard::failure(answer);
    if (failure.isEmpty())
        QVERIFY2(message.isEmpty(), qPrintable(message));
    else
        QVERIFY2(message.startsWith(failure)
                && message.endsWith(m_server->url(QStringLiteral("/asked")).adjusted(QUrl::RemovePath).toString()),
            qPrintable(message));
    QCOMPARE(m_server->requests().size(), 1);
    // Nothing of the request is left running on the clock.
    QCOMPARE(clock->activeTimerCount(), 0);
}

// Qt ends a loop on the request's own host either with its own error or, with
// redirects it asks about, as a reply of status 100 that has no error.
void tst_ReplyGuard::aRedirectLoopIsNamedAsSuch_data()
{
    QTest::addColumn<Redirects>("redirects");
    QTest::addColumn<QByteArray>("location");
    QTest::newRow("same origin, to itself") << Redirects::SameOrigin << QByteArray("/loop");
    QTest::newRow("same host, to itself") << Redirects::SameHost << QByteArray("/loop");
    QTest::newRow("same host, between two") << Redirects::SameHost << QByteArray("/loop-b");
}

void tst_ReplyGuard::aRedirectLoopIsNamedAsSuch()
{
    QFETCH(Redirects, redirects);
    QFETCH(QByteArray, location);
    m_server->setRoute("/loop", [location](const LoopbackHttpsServer::Request&) {
        return LoopbackHttpsServer::redirect(302, location);
    });
    m_server->setRoute("/loop-b",
        [](const LoopbackHttpsServer::Request&) { return LoopbackHttpsServer::redirect(307, "/loop"); });
    const auto clock = std::make_shared<ManualTimeSource>();
    QNetworkReply* reply = send(false, QStringLiteral("/loop"), redirects, clock);
    QVERIFY(finish(reply));
    const QString message = ReplyGuard::failure(reply);
    QCOMPARE(message, ReplyGuard::redirectLoopText(m_server->url(QStringLiteral("/loop"))));
    QVERIFY(m_server->requests().size() <= ReplyGuard::kMaxRedirects + 1);
}

// Qt 6.4 sets no bound on a reply's header bytes: they grow in memory as fast
// as they arrive until the headers end. Their own deadline, counted from the
// request's sending and never restarted by arriving bytes, ends them.
void tst_ReplyGuard::headersWithoutEndAreCutAtTheirDeadline_data()
{
    QTest::addColumn<Flood>("flood");
    QTest::addColumn<bool>("post");
    QTest::addColumn<bool>("afterRedirect");
    for (const bool post : { false, true }) {
        const char* method = post ? "POST" : "GET";
        QTest::addRow("%s, header lines without end", method) << Flood::HeaderLines << post << false;
        QTest::addRow("%s, one header line without end", method) << Flood::HeaderLine << post << false;
    }
    QTest::newRow("GET, header lines without end after a redirect") << Flood::HeaderLines << false << true;
}

void tst_ReplyGuard::headersWithoutEndAreCutAtTheirDeadline()
{
    QFETCH(Flood, flood);
    QFETCH(bool, post);
    QFETCH(bool, afterRedirect);
    m_server->setRoute(
        "/flood", [flood](const LoopbackHttpsServer::Request&) { return LoopbackHttpsServer::flood(flood); });
    m_server->setRoute("/moved",
        [](const LoopbackHttpsServer::Request&) { return LoopbackHttpsServer::redirect(302, "/flood"); });
    const auto clock = std::make_shared<ManualTimeSource>();
    QNetworkReply* reply = send(post, QLatin1String(afterRedirect ? "/moved" : "/flood"),
        post ? Redirects::None : Redirects::SameHost, clock);
    QSignalSpy sent(reply, &QNetworkReply::requestSent);
    QTRY_VERIFY_WITH_TIMEOUT(
        sent.size() == (afterRedirect ? 2 : 1) && m_server->floodedBytes() > kFloodedEnough, kAnswerWaitMs);
    // The header deadline is the next to fall due, well before the overall one.
    QCOMPARE(clock->msUntilNextTimer(), qint64(ReplyGuard::kHeaderTimeoutMs));
    clock->advanceMs(ReplyGuard::kHeaderTimeoutMs - 1);
    QCoreApplication::processEvents();
    QVERIFY(!reply->isFinished());
    clock->advanceMs(1);
    QVERIFY(finish(reply));
    QCOMPARE(ReplyGuard::failure(reply), ReplyGuard::headersText(ReplyGuard::kHeaderTimeoutMs));
    QCOMPARE(clock->activeTimerCount(), 0);
}

// Read as it arrives, cut one byte past the cap whether the length was
// announced or not, and a body that never ends the same way.
void tst_ReplyGuard::aBodyIsCutJustPastItsCap_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<LoopbackHttpsServer::Reply>("reply");
    QTest::addColumn<bool>("tooLarge");
    for (const bool post : { false, true }) {
        const char* method = post ? "POST" : "GET";
        for (const bool announced : { true, false }) {
            const char* length = announced ? "announced" : "not announced";
            for (const qint64 size : { kCap, kCap + 1 }) {
                LoopbackHttpsServer::Reply reply = LoopbackHttpsServer::respond(200, QByteArray(size, 'b'));
                reply.withoutLength = !announced;
                QTest::addRow("%s, %s, %lld bytes", method, length, size) << post << reply << (size > kCap);
            }
        }
        QTest::addRow("%s, chunks without end", method)
            << post << LoopbackHttpsServer::flood(Flood::ChunkedBody) << true;
        // Counted as it unpacks, not as it arrives: a few kilobytes that inflate past the cap.
        const QByteArray deflated = qCompress(QByteArray(16 * kCap, '\0')).mid(4);
        QTest::addRow("%s, compressed body unpacking past the cap", method)
            << post
            << LoopbackHttpsServer::respond(
                   200, deflated, { qMakePair(QByteArray("Content-Encoding"), QByteArray("deflate")) })
            << true;
    }
}

void tst_ReplyGuard::aBodyIsCutJustPastItsCap()
{
    QFETCH(bool, post);
    QFETCH(LoopbackHttpsServer::Reply, reply);
    QFETCH(bool, tooLarge);
    m_server->setDefaultReply(reply);
    const auto clock = std::make_shared<ManualTimeSource>();
    QNetworkReply* answer
        = send(post, QStringLiteral("/body"), post ? Redirects::None : Redirects::SameHost, clock);
    QVERIFY(finish(answer));
    const bool compressed
        = reply.headers.contains(qMakePair(QByteArray("Content-Encoding"), QByteArray("deflate")));
    const QString expected = !tooLarge ? QString()
        : compressed                   ? ReplyGuard::unpackedTooLargeText(kCap)
                                       : ReplyGuard::bodyTooLargeText(kCap);
    QCOMPARE(ReplyGuard::failure(answer), expected);
    QCOMPARE(ReplyGuard::isTooLarge(answer), tooLarge);
}

// An upload's deadline leaves time for its own body as well as the reply's.
void tst_ReplyGuard::theDeadlineCountsTheRequestBody()
{
    const QByteArray upload(256 * 1024, 'u');
    m_server->setDefaultReply(LoopbackHttpsServer::trickle("{}", 1000));
    const auto clock = std::make_shared<ManualTimeSource>();
    QNetworkReply* reply = send(true, QStringLiteral("/upload"), Redirects::None, clock, upload);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, kAnswerWaitMs);
    // Headers in: the deadline counts the announced reply of two bytes.
    QTRY_VERIFY_WITH_TIMEOUT(reply->hasRawHeader("Content-Length"), kAnswerWaitMs);
    const qint64 deadline = ReplyGuard::deadlineMs(upload.size() + 2);
    clock->advanceMs(deadline - 1);
    QCoreApplication::processEvents();
    QVERIFY(!reply->isFinished());
    clock->advanceMs(1);
    QVERIFY(finish(reply));
    QCOMPARE(ReplyGuard::failure(reply), ReplyGuard::deadlineText(deadline));
}

// Far below any cap, a body that unpacks a thousandfold is stopped by the
// network layer's own check, which names it as unknown content.
void tst_ReplyGuard::aCompressionBombIsNamedAsTooLargeOnceUnpacked()
{
    constexpr qint64 kUnpacked = 64 * 1024 * 1024;
    const QByteArray bomb = qCompress(QByteArray(kUnpacked, '\0')).mid(4);
    m_server->setDefaultReply(LoopbackHttpsServer::respond(
        200, bomb, { qMakePair(QByteArray("Content-Encoding"), QByteArray("deflate")) }));
    QNetworkRequest request(m_server->url(QStringLiteral("/bomb")));
    request.setSslConfiguration(m_server->clientConfiguration());
    const auto clock = std::make_shared<ManualTimeSource>();
    QNetworkReply* reply = ReplyGuard::get(
        m_manager.get(), request, Redirects::SameHost, ReplyGuard::Limits { 4 * kUnpacked }, clock);
    reply->setParent(this);
    QVERIFY(finish(reply));
    QCOMPARE(ReplyGuard::failure(reply), ReplyGuard::compressionBombText());
    QVERIFY(ReplyGuard::isTooLarge(reply));
}

void tst_ReplyGuard::aRefusedCertificateIsNamedForWhatIsWrong_data()
{
    using Certificate = LoopbackHttpsServer::Certificate;
    QTest::addColumn<Certificate>("certificate");
    QTest::addColumn<QString>("reason");
    QTest::newRow("for another name")
        << Certificate::OtherHostName << QStringLiteral("the server's certificate is for another host name");
    QTest::newRow("expired") << Certificate::Expired
                             << QStringLiteral("the server's certificate has expired");
    const QString untrusted
        = QStringLiteral("the server's certificate is not from an authority this computer trusts");
    QTest::newRow("self-signed") << Certificate::SelfSigned << untrusted;
    QTest::newRow("from an unknown authority") << Certificate::UntrustedIssuer << untrusted;
}

void tst_ReplyGuard::aRefusedCertificateIsNamedForWhatIsWrong()
{
    QFETCH(LoopbackHttpsServer::Certificate, certificate);
    QFETCH(QString, reason);
    LoopbackHttpsServer server(certificate);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QUrl url = server.url(QStringLiteral("/fw.kfw"));
    url.setQuery(QStringLiteral("X-Goog-Signature=5ec7e7"));
    QNetworkRequest request(url);
    request.setSslConfiguration(server.clientConfiguration());
    const auto clock = std::make_shared<ManualTimeSource>();
    QNetworkReply* reply
        = ReplyGuard::get(m_manager.get(), request, Redirects::SameHost, ReplyGuard::Limits { kCap }, clock);
    reply->setParent(this);
    QVERIFY(finish(reply));
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    const QString failure = ReplyGuard::failure(reply);
    QCOMPARE(failure,
        QStringLiteral("The TLS handshake failed: %1, for %2")
            .arg(reason, server.url(QStringLiteral("/fw.kfw")).adjusted(QUrl::RemovePath).toString()));
    QCOMPARE(server.requests().size(), 0);
}

// Handshake bytes are no data to the network layer: a peer sending them a byte
// at a time is ended by the handshake's own deadline, and named for it.
void tst_ReplyGuard::aTrickledHandshakeEndsAtItsOwnDeadline()
{
    TrickleRelay relay(quint16(m_server->url().port()), 20);
    QVERIFY(relay.start());
    QUrl url = m_server->url(QStringLiteral("/slow"));
    url.setPort(relay.port());
    QNetworkRequest request(url);
    request.setSslConfiguration(m_server->clientConfiguration());
    const auto clock = std::make_shared<ManualTimeSource>();
    QNetworkReply* reply
        = ReplyGuard::get(m_manager.get(), request, Redirects::SameHost, ReplyGuard::Limits { kCap }, clock);
    reply->setParent(this);
    QTRY_VERIFY_WITH_TIMEOUT(relay.relayedBytes() > 2, kAnswerWaitMs);
    QVERIFY(!reply->isFinished());
    QCOMPARE(clock->msUntilNextTimer(), qint64(ReplyGuard::kHandshakeTimeoutMs));
    clock->advanceMs(ReplyGuard::kHandshakeTimeoutMs - 1);
    QCoreApplication::processEvents();
    QVERIFY(!reply->isFinished());
    clock->advanceMs(1);
    QVERIFY(finish(reply));
    QCOMPARE(ReplyGuard::failure(reply), ReplyGuard::handshakeText(ReplyGuard::kHandshakeTimeoutMs));
    QCOMPARE(m_server->requests().size(), 0);
}

QTEST_GUILESS_MAIN(tst_ReplyGuard)
#include "tst_ReplyGuard.moc"
