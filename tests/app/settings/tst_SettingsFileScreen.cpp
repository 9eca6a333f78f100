/*
 * Drives SettingsFileScreen::screen over ini files that QSettings wrote or that the tests spell
 * out byte by byte, and checks the file left behind, the set-aside copy, the log and the returned
 * Outcome. Most tests store values, read the raw file, insert damage, write it back, screen it and
 * read the values again through a new QSettings. They share one path, m_path, fixed in
 * initTestCase and emptied by init before each row. The helpers in the namespace build the stored
 * values and the raw bytes, and a slot ending in _data feeds the test named without that ending.
 */
#include "app/settings/SettingsFileScreen.h"
#include "bridge/logic_cubase/MarkerStore.h"
#include "bridge/manager/SavedMarkerLists.h"
#include "support/files/SmallDisk.h"
#include "support/logging/LogCapture.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>

namespace {

const QString kCategory = QStringLiteral("app.settings");
// The damaged lines spell this key as `settings=` right below the `[update]` header, so the key
// and the header searched for in unreadableValueIsLeftOutAndTheRestKept have to change together.
const QString kBadKey = QStringLiteral("update/settings");

// A file that cannot be opened reads as empty, just like an empty one, so a test that needs the
// file to be there has to check that as well.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opened without the Text flag, so line ends and control bytes reach the disk exactly as given.
// The file is closed when this returns, so the screen can read it at once.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failing check here returns from this helper and not from the test: the failure is
    // recorded, but the calling test runs on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A stored variant as an ini value: every byte a hex escape, as a hand or a tool could write it.
QByteArray storedVariant(const QByteArray& hex)
{
    // fromHex skips the spaces that group the digits, so "00000009 ffffffff" becomes
    // `@Variant(\x0\x0\x0\x9\xff\xff\xff\xff)`. As each byte begins with its own backslash, no
    // digit can be read as part of the escape before it.
    QByteArray value("@Variant(");
    // Without the quint8 cast a byte from 0x80 up would be a negative number where char is signed,
    // and would not come out as two hex digits.
    for (const char byte : QByteArray::fromHex(hex))
        value += "\\x" + QByteArray::number(quint8(byte), 16);
    return value + ')';
}

// The cast to qlonglong makes startSamples a 64-bit variant as well as a 64-bit product: marker 0
// starts at 172800000, marker 2 at 518400000.
QVariantList markerList(int markers)
{
    QVariantList list;
    for (int i = 0; i < markers; ++i)
        list.append(QVariantMap { { QStringLiteral("name"), QStringLiteral("Verse %1").arg(i) },
            { QStringLiteral("startSamples"), qlonglong(48000) * 3600 * (i + 1) },
            { QStringLiteral("number"), i + 1 } });
    return list;
}

// What a run of the program leaves: a key in every group the program writes.
QVariantMap storedSettings()
{
    // Ten keys in five groups, two in each. Tests search the written file for headers such as
    // `[kalder]` and for the second line of a group, so a group needs both its keys here.
    return { { QStringLiteral("app/cleanExit"), true }, { QStringLiteral("app/currentDAW"), 2 },
        { QStringLiteral("bridge/settings"),
            QVariantMap {
                { QStringLiteral("syncEnabled"), true }, { QStringLiteral("throttleIntervalMs"), 20 } } },
        { QStringLiteral("bridge/role"), QStringLiteral("master") },
        { QStringLiteral("kalder/selected"), QStringLiteral("KLD-0001") },
        { QStringLiteral("kalder/brightness"), 7 }, { QStringLiteral("logging/metricsEnabled"), false },
        { QStringLiteral("logging/debugLogsEnabled"), true },
        { QStringLiteral("update/settings"), QVariantMap { { QStringLiteral("flashRetryCount"), 3 } } },
        { QStringLiteral("update/channel"), QStringLiteral("stable") } };
}

void storeSettings(const QVariantMap& values)
{
    // Callers read the raw file as soon as this returns, so they rely on the QSettings destructor
    // writing the values out.
    QSettings settings;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
}

// The keys of `values` under the given groups that read back otherwise from the store.
QStringList changedKeys(const QVariantMap& values, const QStringList& groups)
{
    QStringList changed;
    const QSettings settings;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // The group is the text before the first slash, `bridge` for `bridge/settings`. A key gone
        // from the store reads as an invalid variant and so counts as changed too.
        if (groups.contains(it.key().section(u'/', 0, 0)) && settings.value(it.key()) != it.value())
            changed.append(it.key());
    }
    return changed;
}

// Fills the time fields with two-digit values, so that a marker takes about as much room as it
// can. 48000 * 3600 * 23 is 3974400000, more than an int holds, hence the cast before the
// multiplication.
QVariantList markersOf(int markers, const QString& name)
{
    QVariantList list;
    for (int i = 0; i < markers; ++i)
        list.append(QVariantMap { { QStringLiteral("name"), name + QString::number(i) },
            { QStringLiteral("startSamples"), qlonglong(48000) * 3600 * 23 + i },
            { QStringLiteral("number"), i + 1 }, { QStringLiteral("smpteHours"), 23 },
            { QStringLiteral("smpteMinutes"), 59 }, { QStringLiteral("smpteSeconds"), 59 },
            { QStringLiteral("smpteFrames"), 29 }, { QStringLiteral("smpteSubframes"), 99 } });
    return list;
}

// The largest count, below ten thousand, that `fits` takes.
template <typename Fits> int largestFitting(Fits fits)
{
    // A binary search, so `fits` must hold up to some count and fail for every larger one. Zero is
    // returned untested when nothing larger fits, so callers have to check for it.
    int low = 0;
    int high = 10000;
    while (low < high) {
        // Rounded up so that the range shrinks at each step: with low 4 and high 5 the middle is
        // 5. Rounded down it would be 4, and a fitting 4 would leave low where it was and loop
        // without end.
        const int middle = (low + high + 1) / 2;
        if (fits(middle))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

// A marker store's text as the Logic and Cubase stores write it.
QString markerStoreText(int markers, const QString& name)
{
    // For the name "A" and i = 0 the entry starts `{"name":"A0","number":1`. The chained arg calls
    // scan the result of the call before, so a name holding `%2` or `%3` would have its own text
    // replaced.
    QStringList entries;
    for (int i = 0; i < markers; ++i)
        entries.append(QStringLiteral("{\"name\":\"%1%2\",\"number\":%3,\"startSamples\":4000000000000,"
                                      "\"smpteHours\":23,\"smpteMinutes\":59,\"smpteSeconds\":59,"
                                      "\"smpteFrames\":29,\"smpteSubframes\":99,\"bpm\":\"120.5\","
                                      "\"key\":\"F#m\",\"duration\":\"00:03:25\"}")
                           .arg(name)
                           .arg(i)
                           .arg(i + 1));
    return u'[' + entries.join(u',') + u']';
}

// Empty when every character of `text` is printable (line breaks aside), else the first that is not.
QString firstUnprintable(const QString& text)
{
    // Returning the code point as text lets a QCOMPARE with an empty string show the offending
    // character: a bell gives "U+0007". The loop goes by UTF-16 units, so a character outside the
    // basic plane is reported by its first surrogate.
    for (const QChar ch : text) {
        if (!ch.isPrint() && ch != u'\n')
            return QStringLiteral("U+%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
    }
    return {};
}

} // namespace

// Qt Test runs the private slots as tests, apart from initTestCase, init and the _data slots,
// which is why the helpers stand outside the class. The path is the one thing kept from test to
// test.
class tst_SettingsFileScreen : public QObject
{
    Q_OBJECT

    QString m_path;

private slots:
    void initTestCase()
    {
        // Both names must be set before the first default-constructed QSettings, which derives its
        // file from them. Names of the tests' own keep these writes out of other programs'
        // settings.
        QCoreApplication::setOrganizationName(QStringLiteral("Talvix Tests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_SettingsFileScreen"));
        m_path = QSettings().fileName();
    }

    // Runs before each data row, so no row sees the damage of the last one. The set-aside copy has
    // to go as well: storedValuesPassUntouched fails if one exists.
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
        // QSettings writes a list of one element as a single @Variant holding the whole list, and
        // a list of two as values parted by a comma, so this row and the next are spelt
        // differently in the file.
        QTest::newRow("one saved marker list")
            << QVariant(QVariantList { QVariantMap { { QStringLiteral("name"), QStringLiteral("Show") },
                   { QStringLiteral("markers"), markerList(3) } } });
        QTest::newRow("two saved marker lists, each its own stored variant") << QVariant(markerList(2));
        // The bytes value needs its explicit length of 3, as it begins with a NUL. Its `)` is the
        // character that also closes an @Variant, so a search for the first one would end too
        // early.
        QTest::newRow("every stored type in one map") << QVariant(QVariantMap {
            { QStringLiteral("text"), QStringLiteral("Zwölf \"Takte\", laut\n") },
            { QStringLiteral("null text"), QString() }, { QStringLiteral("bytes"), QByteArray("\0\xff)", 3) },
            { QStringLiteral("names"), QStringList { QStringLiteral("a"), QString() } },
            { QStringLiteral("ratio"), 0.5 }, { QStringLiteral("big"), Q_UINT64_C(0xFFFFFFFFFFFF) },
            { QStringLiteral("count"), 7u }, { QStringLiteral("key"), QChar(u'@') },
            { QStringLiteral("empty list"), QVariantList() }, { QStringLiteral("nothing"), QVariant() },
            { QStringLiteral("hash"), QVariantHash { { QStringLiteral("h"), -1 } } } });
        // QSettings doubles a leading @ in text it stores, which is what tells this string from a
        // real stored variant.
        QTest::newRow("text that looks like a stored variant")
            << QVariant(QStringLiteral("@Variant(\\xff\\xff)"));
    }

    void storedValuesPassUntouched()
    {
        QFETCH(QVariant, value);
        {
            // The block ends before the file is read, so that the destructor has written both
            // values by then.
            QSettings settings;
            settings.setValue(kBadKey, value);
            settings.setValue(QStringLiteral("bridge/other"), QStringLiteral("kept"));
        }
        const QByteArray written = readAll(m_path);
        // readAll gives empty bytes for a missing file, so without this check the comparison after
        // screening could hold for a file that was never there.
        QVERIFY(!written.isEmpty());
        // Captured from here on, so that what storing the values may log is not counted.
        LogCapture log;

        QCOMPARE(SettingsFileScreen::screen(m_path).leftOut, QStringList());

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
        // In the file, `\x31` gives the type number 49 that the message has to name. The raw
        // literal needs its `ini` delimiter because the value itself contains `)"`, which would
        // end a plain one.
        QTest::newRow("found by fuzzing: a map value of a type not stored, count beyond the data")
            << QByteArray(R"ini(settings="@Variant(\0\0\0\b\0\0\0\x1\0\0\0\x2\0x\0\0\0\x31\x30__c)")ini")
            << QStringLiteral("type 49");
        // The count 0xfffffff0 is 4294967280, and no element follows it. The list sits inside a
        // map, so the check has to reach nested values too.
        QTest::newRow("text list in a map, count beyond the data")
            << "settings=" + storedVariant("00000008 00000001 00000002 0078 0000000b fffffff0")
            << QStringLiteral("declares 4294967280 elements");
        QTest::newRow("list count beyond the data") << "settings=" + storedVariant("00000009 ffffffff")
                                                    << QStringLiteral("declares 4294967295 elements");
        // 0x7ffffffe is 2147483646 bytes of text declared, with two bytes there.
        QTest::newRow("text length beyond the data") << "settings=" + storedVariant("0000000a 7ffffffe 0041")
                                                     << QStringLiteral("declares 2147483646 bytes");
        // Each of the 40 repeats is a list of one element, and that element is the next list. No
        // count here exceeds its data, so depth alone has to be what stops the reading.
        QTest::newRow("lists nested past the bound")
            << "settings=" + storedVariant(QByteArray("00000009 00000001").repeated(40) + "00000001 01")
            << QStringLiteral("nested deeper");
        QTest::newRow("a named type")
            << "settings=" + storedVariant("0000007f 00000004 51466f6f") << QStringLiteral("type 127");
        // The first element, `kept`, is readable, yet the whole key is left out: the test asks
        // that the store no longer contains it.
        QTest::newRow("element of a list") << "settings=kept, " + storedVariant("00000009 ffffffff")
                                           << QStringLiteral("4294967295 elements");
        // `\x40` is the @ sign. mid(1) drops the plain @ the helper writes, so the prefix shows up
        // once the escapes are resolved and a search of the raw bytes for `@Variant(` would miss
        // it.
        QTest::newRow("prefix spelt by a hex escape")
            << "settings=\\x40" + storedVariant("00000009 ffffffff").mid(1)
            << QStringLiteral("4294967295 elements");
        // Octal 100 is 64, again the @ sign. The empty quotes and the blanks around the equals
        // sign add nothing to the value, so the prefix still counts as its start.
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
            // Stored with its @ doubled, so this also shows that the neighbours of a left-out line
            // keep their escapes.
            settings.setValue(QStringLiteral("update/after"), QStringLiteral("@two"));
        }
        QByteArray tampered = readAll(m_path);
        const qsizetype section = tampered.indexOf("[update]\n");
        QVERIFY(section >= 0);
        // Right below the header, so the line belongs to `update` and has stored keys after it.
        tampered.insert(section + qsizetype(qstrlen("[update]\n")), line + '\n');
        writeAll(m_path, tampered);
        LogCapture log;

        QCOMPARE(SettingsFileScreen::screen(m_path).leftOut, QStringList { kBadKey });

        const QStringList lines = log.messages(kCategory);
        QCOMPARE(lines.size(), 1);
        // One log line has to carry both the key and the reason, so that a user can tell which
        // setting was lost and why.
        QVERIFY2(
            lines.first().contains(kBadKey) && lines.first().contains(problem), qPrintable(lines.first()));
        QCOMPARE(readAll(m_path + SettingsFileScreen::kSetAsideSuffix), tampered);
        QSettings settings;
        QVERIFY(!settings.contains(kBadKey));
        QCOMPARE(settings.value(QStringLiteral("bridge/settings")), QVariant(bridge));
        QCOMPARE(settings.value(QStringLiteral("update/before")).toInt(), 1);
        QCOMPARE(settings.value(QStringLiteral("update/after")), QVariant(QStringLiteral("@two")));
        // Once screened, a second look finds nothing.
        QCOMPARE(SettingsFileScreen::screen(m_path).leftOut, QStringList());
    }

    // A line that runs on, or that Qt's reader cannot take, goes: the groups
    // after it read back as stored and stay in the file through the next write,
    // the file as it was is kept, and Qt's reader finds no format error.
    // An editor's byte-order mark makes Qt's reader fail at every group, so every
    // later write would be reported not saved: the mark goes, the settings stay.
    void aByteOrderMarkGoesAndTheSettingsStay_data()
    {
        QTest::addColumn<int>("marks");
        QTest::newRow("one mark") << 1;
        QTest::newRow("a mark written twice") << 2;
    }
    void aByteOrderMarkGoesAndTheSettingsStay()
    {
        QFETCH(int, marks);
        const QVariantMap stored = storedSettings();
        storeSettings(stored);
        // The mark is the three UTF-8 bytes EF BB BF. Reading the stored file first and then
        // writing all of it back puts the marks at the very start.
        const QByteArray marked = QByteArray("\xef\xbb\xbf").repeated(marks) + readAll(m_path);
        writeAll(m_path, marked);

        const SettingsFileScreen::Outcome outcome = SettingsFileScreen::screen(m_path);

        // Two marks still give one entry.
        QCOMPARE(outcome.leftOut, QStringList { QStringLiteral("the byte-order mark") });
        QCOMPARE(readAll(outcome.setAside), marked);
        // Three bytes go for each mark, six for two, and nothing else in the file changes.
        QCOMPARE(readAll(m_path), marked.sliced(3 * marks));
        QCOMPARE(QSettings().status(), QSettings::NoError);
        QCOMPARE(changedKeys(stored, { "app", "bridge", "kalder", "logging", "update" }), QStringList());
        QVERIFY(SettingsFileScreen::screen(m_path).leftOut.isEmpty());
    }

    // A mark before a key reads as part of the key; once the line that runs on
    // over it is left out it starts the file, and goes as a mark there does.
    void aMarkALeftOutLineStoodBeforeGoesToo()
    {
        // The quote after `x=` is left open and runs on over the following lines. Just the line
        // `x="b` may go, which brings the mark to the start of the file, where it has to be looked
        // for again.
        writeAll(m_path, QByteArray("x=\"b\n\xef\xbb\xbfmetricsEnabled=false\n[kalder]\nbrightness=7\n"));

        const SettingsFileScreen::Outcome outcome = SettingsFileScreen::screen(m_path);

        // The order is that of removal: first the line, named without a group as no header stands
        // above it, then the mark it uncovered.
        QCOMPARE(
            outcome.leftOut, (QStringList { QStringLiteral("x"), QStringLiteral("the byte-order mark") }));
        QCOMPARE(readAll(m_path), QByteArray("metricsEnabled=false\n[kalder]\nbrightness=7\n"));
        QVERIFY(SettingsFileScreen::screen(m_path).leftOut.isEmpty());
        QSettings settings(m_path, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("kalder/brightness")).toInt(), 7);
        QCOMPARE(settings.value(QStringLiteral("metricsEnabled")).toString(), QStringLiteral("false"));
        QCOMPARE(settings.status(), QSettings::NoError);
    }

    void damagedLineGoesAndTheGroupsAfterItStay_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("crlf");
        // Empty for a line that names no key: it is named by its number.
        QTest::addColumn<QString>("leftOut");
        // Here the file holds the escapes as text, a backslash and `xff`; the next row holds the
        // bytes 0xFF and 0xFE themselves.
        QTest::newRow("a quote left open, escapes") << QByteArray("x=\"\\xff\\xfe") << false << "bridge/x";
        QTest::newRow("a quote left open, raw bytes") << QByteArray("x=\"\xff\xfe") << false << "bridge/x";
        QTest::newRow("a quote left open, CRLF line ends")
            << QByteArray("x=\"\\xff\\xfe") << true << "bridge/x";
        // A backslash at the end of a line joins the next one to it, and the next one here is the
        // `[kalder]` header.
        QTest::newRow("a lone backslash at the line's end") << QByteArray("x=abc\\") << false << "bridge/x";
        QTest::newRow("a lone backslash, CRLF line ends") << QByteArray("x=abc\\") << true << "bridge/x";
        QTest::newRow("a quote left open in a group's name")
            << QByteArray("[extra\"one") << false << QString();
        QTest::newRow("a group left open") << QByteArray("[extra") << false << QString();
        QTest::newRow("neither a group nor a key") << QByteArray("just some words") << false << QString();
        // The literal is split because `\x02b` would be read as one hex escape. The length 6
        // counts x, =, a, the two control bytes and b.
        QTest::newRow("control bytes") << QByteArray("x=a\x01\x02"
                                                     "b",
            6) << false << "bridge/x";
        // Without the length 5 the array would end at the NUL and hold just `x=a`.
        QTest::newRow("a NUL byte") << QByteArray("x=a\0b", 5) << false << "bridge/x";
    }

    void damagedLineGoesAndTheGroupsAfterItStay()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, crlf);
        QFETCH(QString, leftOut);
        const QVariantMap stored = storedSettings();
        storeSettings(stored);
        QByteArray tampered = readAll(m_path);
        // The line goes directly before a header, so its key counts as `bridge/x`, and an open
        // quote or a trailing backslash would swallow `[kalder]`.
        const qsizetype at = tampered.indexOf("[kalder]\n");
        QVERIFY(at >= 0);
        tampered.insert(at, line + '\n');
        if (crlf)
            tampered.replace("\n", "\r\n");
        if (leftOut.isEmpty())
            leftOut = QStringLiteral("line %1").arg(tampered.first(at).count('\n') + 1);
        writeAll(m_path, tampered);
        LogCapture log;

        const SettingsFileScreen::Outcome outcome = SettingsFileScreen::screen(m_path);

        QCOMPARE(outcome.leftOut, QStringList { leftOut });
        QVERIFY(!outcome.tooLarge);
        QCOMPARE(outcome.setAside, m_path + SettingsFileScreen::kSetAsideSuffix);
        QCOMPARE(readAll(outcome.setAside), tampered);
        const QStringList lines = log.messages(kCategory);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(leftOut), qPrintable(lines.first()));
        QCOMPARE(QSettings().status(), QSettings::NoError);
        const QStringList groups { "app", "bridge", "kalder", "logging", "update" };
        QCOMPARE(changedKeys(stored, groups), QStringList());
        // The next write keeps every group.
        {
            // QSettings writes back what it has read, so a group it had failed to read would be
            // lost at this point rather than at the screening.
            QSettings settings;
            settings.setValue(QStringLiteral("app/currentDAW"), 3);
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        QVariantMap written = stored;
        written.insert(QStringLiteral("app/currentDAW"), 3);
        // The insert above replaced a value, so ten keys are expected. A piece of the damaged line
        // read as a key of its own would raise the count.
        QCOMPARE(QSettings(m_path, QSettings::IniFormat).allKeys().size(), written.size());
        QCOMPARE(changedKeys(written, groups), QStringList());
        QCOMPARE(SettingsFileScreen::screen(m_path).leftOut, QStringList());
    }

    // What a hand may write that Qt's reader takes as meant stays as it is.
    void handEditedLinesPassUntouched_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        // The lines these rows carry on to are plain text and not a header, which sets them apart
        // from the damaged rows with a backslash or an open quote.
        QTest::newRow("a backslash carrying a value onto plain text")
            << QByteArray("x=first \\\nsecond") << "bridge/x" << QVariant(QStringLiteral("first second"));
        QTest::newRow("a quote closed on a later plain line")
            << QByteArray("x=\"first\nsecond\"") << "bridge/x" << QVariant(QStringLiteral("first\nsecond"));
        QTest::newRow("a comment with a quote left open")
            << QByteArray("; a \"comment\nx=1") << "bridge/x" << QVariant(QStringLiteral("1"));
        // The blanks before the bracket do not stop it from opening a group: the key reads back as
        // `extra/x`.
        QTest::newRow("an indented group")
            << QByteArray("  [extra]\nx=1") << "extra/x" << QVariant(QStringLiteral("1"));
        QTest::newRow("a tab in a value")
            << QByteArray("x=a\tb") << "bridge/x" << QVariant(QStringLiteral("a\tb"));
        QTest::newRow("a quoted semicolon and equals")
            << QByteArray("x=\"a;b=c\"") << "bridge/x" << QVariant(QStringLiteral("a;b=c"));
    }

    void handEditedLinesPassUntouched()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        storeSettings(storedSettings());
        QByteArray edited = readAll(m_path);
        edited.insert(edited.indexOf("[kalder]\n"), lines + '\n');
        writeAll(m_path, edited);
        LogCapture log;

        QVERIFY(!SettingsFileScreen::screen(m_path).changedFile());

        // Compared byte for byte, as a rewrite that merely kept the values would still lose the
        // user's comments and line breaks.
        QCOMPARE(readAll(m_path), edited);
        QCOMPARE(log.problemCount(), 0);
        QCOMPARE(QSettings().value(key), value);
        QCOMPARE(changedKeys(storedSettings(), { "app", "kalder", "logging", "update" }), QStringList());
    }

    // Random bytes dropped into three groups: the two groups they miss read
    // back whole and stay through the next write, and Qt's reader finds no
    // format error in what is left.
    void randomBytesLeaveTheGroupsTheyMiss_data()
    {
        QTest::addColumn<quint32>("seed");
        // The seed fixes the bytes, and the row name carries it, so a failing row can be run again
        // with the same file.
        for (quint32 seed = 1; seed <= 24; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void randomBytesLeaveTheGroupsTheyMiss()
    {
        QFETCH(quint32, seed);
        const QVariantMap stored = storedSettings();
        storeSettings(stored);
        QByteArray tampered = readAll(m_path);
        QRandomGenerator random(seed);
        // Back to front, so each place is found in the file as written; each
        // lands on the second line of its group.
        for (const char* group : { "[update]\n", "[kalder]\n", "[app]\n" }) {
            const qsizetype groupAt = tampered.indexOf(group);
            QVERIFY(groupAt >= 0);
            // The search starts behind the header and finds the end of the first key's line. With
            // `[app]` at offset 0 and `cleanExit=true` after it, the line end is at 20 and the
            // bytes go in at 21.
            const qsizetype at = tampered.indexOf('\n', groupAt + qsizetype(qstrlen(group))) + 1;
            QByteArray bytes(100, Qt::Uninitialized);
            for (char& byte : bytes)
                byte = char(random.bounded(256));
            // No line end is added, so the last of the random bytes run into the group's second
            // key. The damaged groups may therefore lose stored keys, and the check below covers
            // just `bridge` and `logging`.
            tampered.insert(at, bytes);
        }
        writeAll(m_path, tampered);
        LogCapture log;

        const SettingsFileScreen::Outcome outcome = SettingsFileScreen::screen(m_path);

        QCOMPARE(QSettings().status(), QSettings::NoError);
        QCOMPARE(changedKeys(stored, { "bridge", "logging" }), QStringList());
        {
            QSettings settings;
            settings.setValue(QStringLiteral("app/currentDAW"), 3);
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        QSettings reread(m_path, QSettings::IniFormat);
        QCOMPARE(reread.value(QStringLiteral("logging/metricsEnabled")).toString(), QStringLiteral("false"));
        QCOMPARE(reread.value(QStringLiteral("bridge/role")).toString(), QStringLiteral("master"));
        QVERIFY(outcome.changedFile());
        QCOMPARE(readAll(outcome.setAside), tampered);
        QCOMPARE(SettingsFileScreen::screen(m_path).leftOut, QStringList());
    }

    // A file past the bound is moved aside whole, unread: the start goes on
    // with defaults, and the first write makes a small file again.
    void aFileTooLargeIsSetAsideWhole()
    {
        storeSettings(storedSettings());
        // A readable file, only too large: the size alone decides.
        QByteArray large = readAll(m_path) + "[padding]\nvalue=";
        // The size is read before the append, so the padding brings the file to exactly one byte
        // over the bound.
        large += QByteArray(SettingsFileScreen::kMaxFileBytes + 1 - large.size(), 'a');
        writeAll(m_path, large);
        LogCapture log;

        const SettingsFileScreen::Outcome outcome = SettingsFileScreen::screen(m_path);

        QVERIFY(outcome.tooLarge);
        QCOMPARE(outcome.size, SettingsFileScreen::kMaxFileBytes + 1);
        QCOMPARE(outcome.setAside, m_path + SettingsFileScreen::kSetAsideSuffix);
        QVERIFY(readAll(outcome.setAside) == large);
        // Moved and not copied: nothing is left at the path, so the QSettings opened below starts
        // empty.
        QVERIFY(!QFile::exists(m_path));
        QVERIFY(log.containsMessage(kCategory, QStringLiteral("set aside")));
        // The notice gives both sizes exactly: one byte over is not "8 MB of at most 8 MB".
        const QString notice = SettingsFileScreen::noticeText(outcome);
        QVERIFY2(notice.contains(QStringLiteral("It holds 8388609 bytes, a settings file at most 8 MiB.")),
            qPrintable(notice));
        QSettings settings;
        QCOMPARE(settings.allKeys(), QStringList());
        settings.setValue(QStringLiteral("app/cleanExit"), false);
        settings.sync();
        // Shows that the padding did not come back with the first write.
        QVERIFY(QFileInfo(m_path).size() < 1024);
    }

    // A damaged file the disk has no room to repair stays as it was: never
    // cut, no empty copy beside it, and the notice claims nothing was kept.
    // With room again the next screen repairs it.
    void aFullDiskLeavesTheDamagedFileAsItWas()
    {
        storeSettings(storedSettings());
        QByteArray damaged = readAll(m_path);
        damaged.insert(damaged.indexOf("[kalder]\n"), "x=\"\\xff\\xfe\n");
        SmallDisk disk;
        QVERIFY(disk.isValid());
        const QString path = disk.filePath("settings.conf");
        writeAll(path, damaged);
        LogCapture log;

        QVERIFY(disk.fill());
        const SettingsFileScreen::Outcome outcome = SettingsFileScreen::screen(path);
        // Released before the checks, since a failing one returns from the test, and since the
        // second screening needs the room.
        disk.release();

        // changedFile() is true although the repair failed, so a caller has to look at repairError
        // to learn whether the file was really rewritten.
        QVERIFY(outcome.changedFile());
        QVERIFY2(outcome.repairError.contains(disk.fullReason()), qPrintable(outcome.repairError));
        QCOMPARE(readAll(path), damaged);
        QVERIFY(!QFile::exists(path + SettingsFileScreen::kSetAsideSuffix));
        const QString notice = SettingsFileScreen::noticeText(outcome);
        QVERIFY2(!notice.contains(QStringLiteral("kept")), qPrintable(notice));
        QVERIFY2(notice.contains(QStringLiteral("left as it was")), qPrintable(notice));
        QVERIFY(notice.contains(QStringLiteral("bridge/x")));

        // The same path again, now with room: the copy and the repair both have to succeed from
        // the untouched original.
        const SettingsFileScreen::Outcome repaired = SettingsFileScreen::screen(path);
        QVERIFY(repaired.repairError.isEmpty());
        QCOMPARE(readAll(repaired.setAside), damaged);
        QVERIFY(!readAll(path).contains("x="));
        QVERIFY(readAll(path).contains("[update]"));
    }

    // The notice says what was kept and what was not, in printable text, for
    // files a settings writer never wrote.
    void theNoticeSaysWhatWasKept_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("says");
        QTest::addColumn<int>("kept");
        const QByteArray plain = "[app]\ncleanExit=true\ncurrentDAW=2\n[logging]\nmetricsEnabled=false\n";
        // FF FE is the UTF-16 little-endian mark. The loop follows each ASCII character with a
        // NUL, which is that text in UTF-16.
        QByteArray utf16("\xff\xfe", 2);
        for (const char ch : plain)
            utf16 += QByteArray(1, ch) + QByteArray(1, '\0');
        QTest::newRow("UTF-16 text") << utf16 << "NUL bytes" << 0;
        QTest::newRow("UTF-16 text without its mark") << utf16.sliced(2) << "NUL bytes" << 0;
        QTest::newRow("every line damaged")
            << QByteArray("[app]\ncleanExit=tr\x01ue\ncurrentDAW=\x02\n") << "None of its settings" << 0;
        // Of the three keys just x is damaged, so two are kept and x is not counted among them.
        QTest::newRow("one of three lines damaged")
            << QByteArray("[app]\ncleanExit=true\nx=\x01\ncurrentDAW=2\n") << "The 2 other settings are kept"
            << 2;
        // The length 40 spans the NUL: 6 bytes for the header line, 15, 6 and 13 for the three
        // keys.
        QTest::newRow("a NUL in one of three lines")
            << QByteArray("[app]\ncleanExit=true\nx=a\0b\ncurrentDAW=2\n", 40)
            << "The 2 other settings are kept" << 2;
        // The key's name is over 5000 characters long and holds control bytes, so it has to be
        // both shortened and made printable before it is shown.
        QTest::newRow("a long name with control bytes")
            << QByteArray("[app]\ncleanExit=true\n") + QByteArray(5000, 'k') + "\x07\x1b[2J=\x01\n"
            << "The one other setting is kept" << 1;
    }

    void theNoticeSaysWhatWasKept()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, says);
        QFETCH(int, kept);
        writeAll(m_path, file);
        LogCapture log;

        const SettingsFileScreen::Outcome outcome = SettingsFileScreen::screen(m_path);
        const QString notice = SettingsFileScreen::noticeText(outcome);

        QVERIFY(outcome.changedFile());
        QCOMPARE(outcome.keptSettings, kept);
        QVERIFY2(notice.contains(says), qPrintable(notice));
        if (kept == 0)
            QVERIFY2(!notice.contains(QStringLiteral("are kept")), qPrintable(notice));
        QCOMPARE(firstUnprintable(notice), QString());
        // These names go into the notice and the log, so the bounds are checked on them directly
        // as well.
        for (const QString& name : outcome.leftOut) {
            QCOMPARE(firstUnprintable(name), QString());
            QVERIFY(name.size() <= SettingsFileScreen::kMaxNameChars);
        }
        for (const QString& line : log.messages(kCategory))
            QCOMPARE(firstUnprintable(line), QString());
        QCOMPARE(readAll(outcome.setAside), file);
    }

    // The largest values the program stores, the marker lists, stay well within the bound.
    void theLargestStoredValuesPass_data()
    {
        QTest::addColumn<int>("savedListMarkers");
        QTest::addColumn<int>("storeMarkers");
        QTest::newRow("ten saved setlists of 120 markers, stores of 1000") << 120 << 1000;
        QTest::newRow("ten saved lists of 800 markers, stores of 1000") << 800 << 1000;
    }

    void theLargestStoredValuesPass()
    {
        QFETCH(int, savedListMarkers);
        QFETCH(int, storeMarkers);
        // Long names, with what Qt escapes or writes as UTF-8.
        const QString name
            = QStringLiteral("Zw\u00f6lfter Refrain \u2013 B\u00fchne links, \"Finale\" ").repeated(2);
        {
            QSettings settings;
            // This opens a second QSettings on the same file while the first is still open. Within
            // one process the two share their data, so neither write undoes the other.
            storeSettings(storedSettings());
            QVariantList saved;
            for (int i = 0; i < 10; ++i)
                saved.append(QVariantMap { { QStringLiteral("name"), name },
                    { QStringLiteral("markers"), markersOf(savedListMarkers, name) } });
            settings.setValue(QStringLiteral("daw/logic/savedMarkerLists"), saved);
            settings.setValue(QStringLiteral("daw/logic/markers"), markerStoreText(storeMarkers, name));
            settings.setValue(QStringLiteral("daw/cubase/markers"), markerStoreText(storeMarkers, name));
        }
        const QByteArray written = readAll(m_path);

        const SettingsFileScreen::Outcome outcome = SettingsFileScreen::screen(m_path);

        // On a failure the message gives the file's size, the first thing to compare with the
        // bound.
        QVERIFY2(!outcome.changedFile(), qPrintable(QString::number(written.size())));
        QVERIFY(readAll(m_path) == written);
    }

    void theMostTheProgramStoresPasses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("long names as users write them")
            << QStringLiteral("Zw\u00f6lfter Refrain \u2013 B\u00fchne links, \"Finale\" ").repeated(2);
        // Every byte of U+0101 is a hex escape in the saved lists; quotes and
        // backslashes take two characters in a store's text.
        QTest::newRow("names Qt escapes the most")
            << (QString(40, QChar(0x0101)) + QStringLiteral("\"\\").repeated(20));
    }

    // Ten saved lists and both marker stores as full as the program lets them
    // grow: the file stays within the screen's bound.
    void theMostTheProgramStoresPasses()
    {
        QFETCH(QString, name);
        // Builds the full number of lists with the given markers in each, so the search below has
        // one count to vary.
        const auto savedLists = [&](int markers) {
            QVariantList saved;
            for (int i = 0; i < SavedMarkerLists::kMaxLists; ++i)
                saved.append(QVariantMap { { QStringLiteral("name"), name },
                    { QStringLiteral("markers"), markersOf(markers, name) } });
            return saved;
        };
        // The stored size grows with the number of markers, as the binary search needs.
        const int listMarkers = largestFitting([&](int markers) {
            return SavedMarkerLists::storedBytes(savedLists(markers)) <= SavedMarkerLists::kMaxStoredBytes;
        });
        // Measured in UTF-8 bytes and not characters: U+0101 is one character but takes two bytes.
        const int storeMarkers = largestFitting([&](int markers) {
            return markerStoreText(markers, name).toUtf8().size() <= MarkerStore::kMaxStoredBytes;
        });
        // A result of 0 would mean that not even one marker fits, and the test would then pass on
        // empty lists.
        QVERIFY(listMarkers > 0 && storeMarkers > 0);
        {
            QSettings settings;
            storeSettings(storedSettings());
            settings.setValue(QStringLiteral("daw/logic/savedMarkerLists"), savedLists(listMarkers));
            settings.setValue(QStringLiteral("daw/logic/markers"), markerStoreText(storeMarkers, name));
            settings.setValue(QStringLiteral("daw/cubase/markers"), markerStoreText(storeMarkers, name));
        }
        const QByteArray written = readAll(m_path);

        const SettingsFileScreen::Outcome outcome = SettingsFileScreen::screen(m_path);

        QVERIFY2(!outcome.changedFile(), qPrintable(QString::number(written.size())));
        // Raising a limit in SavedMarkerLists or MarkerStore makes this file grow, so this is
        // where it shows that the screen's bound has to grow too.
        QVERIFY(written.size() < SettingsFileScreen::kMaxFileBytes);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because a class with Q_OBJECT is declared in this .cpp.
QTEST_GUILESS_MAIN(tst_SettingsFileScreen)
#include "tst_SettingsFileScreen.moc"
