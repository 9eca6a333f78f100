#include "app/settings/SettingsFileScreen.h"
#include "support/logging/LogCapture.h"

#include <QFile>
#include <QSettings>
#include <QTest>

namespace {

const QString kCategory = QStringLiteral("app.settings");
const QString kBadKey = QStringLiteral("update/settings");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A stored variant as an ini value: every byte a hex escape, as a hand or a tool could write it.
QByteArray storedVariant(const QByteArray& hex)
{
    QByteArray value("@Variant(");
    for (const char byte : QByteArray::fromHex(hex))
        value += "\\x" + QByteArray::number(quint8(byte), 16);
    return value + ')';
}

QVariantList markerList(int markers)
{
    QVariantList list;
    for (int i = 0; i < markers; ++i)
        list.append(QVariantMap { { QStringLiteral("name"), QStringLiteral("Verse %1").arg(i) },
            { QStringLiteral("startSamples"), qlonglong(48000) * 3600 * (i + 1) },
            { QStringLiteral("number"), i + 1 } });
    return list;
}

} // namespace

class tst_SettingsFileScreen : public QObject
{
    Q_OBJECT

    QString m_path;

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Talvix Tests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_SettingsFileScreen"));
        m_path = QSettings().fileName();
    }

    void init()
    {
        QSettings().clear();
        QSettings().sync();
        QFile::remove(m_path + SettingsFileScreen::kSetAsideSuffix);
    }

    // What the program itself stores reads back, and the screen leaves the file as it is.
    void storedValuesPassUntouched_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("update settings map") << QVariant(QVariantMap {
            { QStringLiteral("autoCheckForUpdates"), true }, { QStringLiteral("flashRetryCount"), 3 },
            { QStringLiteral("dfuFlashTimeoutSeconds"), 300 } });
        QTest::newRow("one saved marker list")
            << QVariant(QVariantList { QVariantMap { { QStringLiteral("name"), QStringLiteral("Show") },
                   { QStringLiteral("markers"), markerList(3) } } });
        QTest::newRow("two saved marker lists, each its own stored variant") << QVariant(markerList(2));
        QTest::newRow("every stored type in one map") << QVariant(QVariantMap {
            { QStringLiteral("text"), QStringLiteral("Zwölf \"Takte\", laut\n") },
            { QStringLiteral("null text"), QString() }, { QStringLiteral("bytes"), QByteArray("\0\xff)", 3) },
            { QStringLiteral("names"), QStringList { QStringLiteral("a"), QString() } },
            { QStringLiteral("ratio"), 0.5 }, { QStringLiteral("big"), Q_UINT64_C(0xFFFFFFFFFFFF) },
            { QStringLiteral("count"), 7u }, { QStringLiteral("key"), QChar(u'@') },
            { QStringLiteral("empty list"), QVariantList() }, { QStringLiteral("nothing"), QVariant() },
            { QStringLiteral("hash"), QVariantHash { { QStringLiteral("h"), -1 } } } });
        QTest::newRow("text that looks like a stored variant")
            << QVariant(QStringLiteral("@Variant(\\xff\\xff)"));
    }

    void storedValuesPassUntouched()
    {
        QFETCH(QVariant, value);
        {
            QSettings settings;
            settings.setValue(kBadKey, value);
            settings.setValue(QStringLiteral("bridge/other"), QStringLiteral("kept"));
        }
        const QByteArray written = readAll(m_path);
        QVERIFY(!written.isEmpty());
        LogCapture log;

        QCOMPARE(SettingsFileScreen::screen(m_path), QStringList());

        QCOMPARE(readAll(m_path), written);
        QVERIFY(!QFile::exists(m_path + SettingsFileScreen::kSetAsideSuffix));
        QCOMPARE(log.problemCount(), 0);
        QCOMPARE(QSettings().value(kBadKey), value);
    }

    // A value Qt's reader would decode past its bytes (reserving gigabytes, or
    // recursing without end) is left out with one line naming it; every other
    // setting, in its section and elsewhere, reads back; the file as it was is kept.
    void unreadableValueIsLeftOutAndTheRestKept_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("problem");
        QTest::newRow("found by fuzzing: a map value of a type not stored, count beyond the data")
            << QByteArray(R"ini(settings="@Variant(\0\0\0\b\0\0\0\x1\0\0\0\x2\0x\0\0\0\x31\x30__c)")ini")
            << QStringLiteral("type 49");
        QTest::newRow("text list in a map, count beyond the data")
            << "settings=" + storedVariant("00000008 00000001 00000002 0078 0000000b fffffff0")
            << QStringLiteral("declares 4294967280 elements");
        QTest::newRow("list count beyond the data") << "settings=" + storedVariant("00000009 ffffffff")
                                                    << QStringLiteral("declares 4294967295 elements");
        QTest::newRow("text length beyond the data") << "settings=" + storedVariant("0000000a 7ffffffe 0041")
                                                     << QStringLiteral("declares 2147483646 bytes");
        QTest::newRow("lists nested past the bound")
            << "settings=" + storedVariant(QByteArray("00000009 00000001").repeated(40) + "00000001 01")
            << QStringLiteral("nested deeper");
        QTest::newRow("a named type")
            << "settings=" + storedVariant("0000007f 00000004 51466f6f") << QStringLiteral("type 127");
        QTest::newRow("element of a list") << "settings=kept, " + storedVariant("00000009 ffffffff")
                                           << QStringLiteral("4294967295 elements");
        QTest::newRow("prefix spelt by a hex escape")
            << "settings=\\x40" + storedVariant("00000009 ffffffff").mid(1)
            << QStringLiteral("4294967295 elements");
        QTest::newRow("prefix spelt by an octal escape, after quotes") << "settings = \"\"\\100"
                + storedVariant("00000009 ffffffff").mid(1) << QStringLiteral("4294967295 elements");
    }

    void unreadableValueIsLeftOutAndTheRestKept()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, problem);
        const QVariantMap bridge { { QStringLiteral("syncEnabled"), true },
            { QStringLiteral("throttleIntervalMs"), 20 } };
        {
            QSettings settings;
            settings.setValue(QStringLiteral("bridge/settings"), bridge);
            settings.setValue(QStringLiteral("update/before"), 1);
            settings.setValue(QStringLiteral("update/after"), QStringLiteral("@two"));
        }
        QByteArray tampered = readAll(m_path);
        const qsizetype section = tampered.indexOf("[update]\n");
        QVERIFY(section >= 0);
        tampered.insert(section + qsizetype(qstrlen("[update]\n")), line + '\n');
        writeAll(m_path, tampered);
        LogCapture log;

        QCOMPARE(SettingsFileScreen::screen(m_path), QStringList { kBadKey });

        const QStringList lines = log.messages(kCategory);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(
            lines.first().contains(kBadKey) && lines.first().contains(problem), qPrintable(lines.first()));
        QCOMPARE(readAll(m_path + SettingsFileScreen::kSetAsideSuffix), tampered);
        QSettings settings;
        QVERIFY(!settings.contains(kBadKey));
        QCOMPARE(settings.value(QStringLiteral("bridge/settings")), QVariant(bridge));
        QCOMPARE(settings.value(QStringLiteral("update/before")).toInt(), 1);
        QCOMPARE(settings.value(QStringLiteral("update/after")), QVariant(QStringLiteral("@two")));
        // Once screened, a second look finds nothing.
        QCOMPARE(SettingsFileScreen::screen(m_path), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_SettingsFileScreen)
#include "tst_SettingsFileScreen.moc"
