/*
 * Checks the conversion between file URLs and local paths in both directions, where anything that
 * is not a file URL gives an empty path.
 */
#include "app/ui/LocalFilePath.h"

#include <QTest>
#include <QUrl>

class tst_LocalFilePath : public QObject
{
    Q_OBJECT

private slots:
    void path_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("path");
        QTest::newRow("space") << "file:///home/ana/fw%201.kfw"
                               << "/home/ana/fw 1.kfw";
        // %C3%A9 is the UTF-8 form of one accented letter, and %23 is a hash that belongs to the
        // file name instead of starting a fragment.
        QTest::newRow("escaped non-ASCII and hash")
            << "file:///tmp/caf%C3%A9%20%231.kfw" << QStringLiteral("/tmp/caf\u00e9 #1.kfw");
        QTest::newRow("plain") << "file:///tmp/fw.kfw"
                               << "/tmp/fw.kfw";
        QTest::newRow("remote") << "https://example.com/fw.kfw"
                                << "";
        // Without the file scheme the text is only a relative URL, so it is not taken for a local
        // path.
        QTest::newRow("bare path is no file URL") << "/tmp/fw.kfw"
                                                  << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void path()
    {
        QFETCH(QString, url);
        QFETCH(QString, path);
        QCOMPARE(localFileFromUrl(QUrl(url)), path);
    }

    // A starting folder made into a URL comes back as the same path: "#" is no
    // fragment and "%" no escape.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("blank, hash, percent, umlaut") << QStringLiteral("/tmp/a b/#1 %x \u00fc");
        // The name really contains "%20". Its percent sign has to be escaped as %25, or decoding
        // would turn the name into "fw 1".
        QTest::newRow("percent that looks like an escape") << QStringLiteral("/tmp/fw%201");
    }

    void roundTrip()
    {
        QFETCH(QString, path);
        const QUrl url = urlFromLocalFile(path);
        QVERIFY(url.isLocalFile());
        QCOMPARE(localFileFromUrl(url), path);
        // The URL must also survive being written as text and parsed again.
        QCOMPARE(localFileFromUrl(QUrl(url.toString())), path);
    }

    void emptyPathGivesNoUrl() { QVERIFY(urlFromLocalFile(QString()).isEmpty()); }
};

QTEST_GUILESS_MAIN(tst_LocalFilePath)
#include "tst_LocalFilePath.moc"
