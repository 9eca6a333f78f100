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
        QTest::newRow("escaped non-ASCII and hash")
            << "file:///tmp/caf%C3%A9%20%231.kfw" << QStringLiteral("/tmp/caf\u00e9 #1.kfw");
        QTest::newRow("plain") << "file:///tmp/fw.kfw"
                               << "/tmp/fw.kfw";
        QTest::newRow("remote") << "https://example.com/fw.kfw"
                                << "";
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
};

QTEST_GUILESS_MAIN(tst_LocalFilePath)
#include "tst_LocalFilePath.moc"
