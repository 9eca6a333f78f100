#include "logging/UrlRedaction.h"

#include <QTest>

class tst_UrlRedaction : public QObject
{
    Q_OBJECT

private slots:
    void urlsInTextKeepSchemeHostAndPath_data();
    void urlsInTextKeepSchemeHostAndPath();
    void aUrlForLogKeepsSchemeHostAndPath();
};

void tst_UrlRedaction::urlsInTextKeepSchemeHostAndPath_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("network layer's HTTP error")
        << QStringLiteral(
               "Error transferring https://storage.example.com/firmware/k.kfw?X-Goog-Signature=ab12"
               "&X-Goog-Expires=900 - server replied: Forbidden")
        << QStringLiteral(
               "Error transferring https://storage.example.com/firmware/k.kfw - server replied: Forbidden");
    QTest::newRow("port kept, fragment and user info cut")
        << QStringLiteral("see http://user:pw@127.0.0.1:8443/a/b#token=1 now")
        << QStringLiteral("see http://127.0.0.1:8443/a/b now");
    QTest::newRow("two URLs, quoted")
        << QStringLiteral("from \"https://a.example/x?s=1\" to 'https://b.example?s=2'")
        << QStringLiteral("from \"https://a.example/x\" to 'https://b.example'");
    QTest::newRow("an @ in the path is no user info")
        << QStringLiteral("https://a.example/p@q?s=1") << QStringLiteral("https://a.example/p@q");
    QTest::newRow("no URL") << QStringLiteral("Host a.example not found?")
                            << QStringLiteral("Host a.example not found?");
    QTest::newRow("empty") << QString() << QString();
}

void tst_UrlRedaction::urlsInTextKeepSchemeHostAndPath()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(UrlRedaction::withoutUrlSecrets(text), expected);
}

void tst_UrlRedaction::aUrlForLogKeepsSchemeHostAndPath()
{
    QCOMPARE(UrlRedaction::forLog(QUrl(QStringLiteral("https://u:p@h.example:444/a%20b?sig=1#f"))),
        QStringLiteral("https://h.example:444/a b"));
}

QTEST_GUILESS_MAIN(tst_UrlRedaction)
#include "tst_UrlRedaction.moc"
