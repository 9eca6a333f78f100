/*
 * Checks that one top-level value is read as text from XML and binary property lists, whether
 * intact, damaged or cut short. Most cases go through guardedValue, which lays the bytes directly
 * before an inaccessible page, so reading past their end crashes the test instead of passing
 * unnoticed. The damage cases start from a valid binary list and overwrite trailer fields, offset
 * table entries or object bytes at positions computed from that list. The expected answer to
 * damage is empty text, not an error.
 */
#include "platform/plist/PropertyListReader.h"
#include "support/daw/FakeAppTree.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

// Bytes placed between two inaccessible pages, flush against the upper one: a
// read one byte before or after them stops the test with a fault.
class GuardedBytes
{
public:
    // Maps a guard page, the data pages and a second guard page, then copies the bytes so that
    // their end touches the upper guard.
    explicit GuardedBytes(const QByteArray& bytes)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages and adds one, so even empty input has a data page. With
        // 4096-byte pages, 5000 bytes give 9095 / 4096 + 1 = 3 data pages, and five pages are
        // mapped in all.
        const size_t dataPages = (size_t(bytes.size()) + page - 1) / page + 1;
        m_size = (dataPages + 2) * page;
        m_base = static_cast<char*>(
            mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // mmap reports failure as MAP_FAILED, which is not null, so a null check would miss it.
        if (m_base == MAP_FAILED)
            qFatal("mmap failed");
        mprotect(m_base, page, PROT_NONE);
        char* upperGuard = m_base + (dataPages + 1) * page;
        mprotect(upperGuard, page, PROT_NONE);
        char* start = upperGuard - bytes.size();
        memcpy(start, bytes.constData(), size_t(bytes.size()));
        // fromRawData does not copy, so the reader works on the mapped memory itself. A deep copy
        // would move the bytes to the heap, away from the guard page. No terminating zero follows
        // them.
        m_bytes = QByteArray::fromRawData(start, bytes.size());
    }
    // m_bytes still points into the mapping here, but a raw-data array does not free its storage,
    // so unmapping is all the cleanup needed.
    ~GuardedBytes() { munmap(m_base, m_size); }
    // A copy would unmap the same range a second time.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    // The array and any shallow copy of it are valid only while this object lives.
    const QByteArray& bytes() const { return m_bytes; }

private:
    char* m_base = nullptr;
    size_t m_size = 0;
    QByteArray m_bytes;
};

// Reads key from a guarded copy of data. The result is built before guarded goes out of scope and
// unmaps the bytes.
QString guardedValue(const QByteArray& data, const QString& key)
{
    GuardedBytes guarded(data);
    return PropertyListReader::valueFromData(guarded.bytes(), key);
}

const QString kKey = QStringLiteral("CFBundleVersion");
// A binary list ends in a 32-byte trailer, and the positions below count from its start. The
// reference size is the single byte after the offset size; the last three fields are 8-byte
// numbers.
constexpr int kTrailerSize = 32;
constexpr int kTrailerOffsetSize = 6;
constexpr int kTrailerObjectCount = 8;
constexpr int kTrailerTopObject = 16;
constexpr int kTrailerTableOffset = 24;

// Writes value as eight bytes, most significant first. The loop runs backwards while shifting, so
// 0x0102 puts 02 at at + 7, 01 at at + 6 and zeros before them.
void putNumber(QByteArray* data, qsizetype at, quint64 value)
{
    for (int i = 7; i >= 0; --i, value >>= 8)
        (*data)[at + i] = char(value & 0xFF);
}

// Reads back what putNumber writes. The quint8 cast keeps bytes above 0x7F from being
// sign-extended over the higher bits.
quint64 number(const QByteArray& data, qsizetype at)
{
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | quint8(data[at + i]);
    return value;
}

// One value for each kind of text conversion. The check mark makes Name non-ASCII, which a binary
// list stores as UTF-16 instead of single bytes.
const QVariantMap kValues { { kKey, QStringLiteral("12.0.5") }, { QStringLiteral("Count"), 42 },
    { QStringLiteral("Negative"), -7 }, { QStringLiteral("Flag"), true }, { QStringLiteral("Off"), false },
    { QStringLiteral("Ratio"), 0.5 }, { QStringLiteral("Name"), QStringLiteral("Ableton Live 12 Suite ✓") } };
// The key exists only one level down, so a top-level lookup has to come back empty.
const QVariantMap kNested { { QStringLiteral("Inner"), QVariantMap { { kKey, QStringLiteral("9.9") } } } };
const QVariantMap kSmall { { kKey, QStringLiteral("1.0") } };
const QVariantMap kOther { { kKey, QStringLiteral("7.11") } };
// Mixes an ASCII string, a UTF-16 string and an integer too large for two bytes, so that the byte
// changes reach each of these encodings.
const QVariantMap kThree { { kKey, QStringLiteral("12.0.5") },
    { QStringLiteral("Name"), QStringLiteral("Bitwig Studio ✓") }, { QStringLiteral("Count"), 70000 } };

} // namespace

class tst_PropertyListReader : public QObject
{
    Q_OBJECT

private slots:
    // One python3 run makes every binary list of this test.
    void initTestCase() { FakeAppTree::binaryPlists({ kValues, kNested, kSmall, kOther, kThree }); }
    void readsTopLevelValues_data();
    void readsTopLevelValues();
    void missingFileOrKeyGivesEmptyText();
    void damagedBinaryListsGiveEmptyText_data();
    void damagedBinaryListsGiveEmptyText();
    void everyTruncationOrByteChangeStaysInsideItsData();
    void truncatedXmlGivesWholeValueOrNothing();
};

void tst_PropertyListReader::readsTopLevelValues_data()
{
    QTest::addColumn<QByteArray>("plist");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QByteArray xml = FakeAppTree::xmlPlist(kValues);
    const QByteArray binary = FakeAppTree::binaryPlist(kValues);
    // Both formats run through the same rows, so a value must read as the same text whichever way
    // it is stored.
    for (const auto& [format, bytes] : { std::pair { "xml", xml }, std::pair { "binary", binary } }) {
        QTest::addRow("%s string", format) << bytes << kKey << QStringLiteral("12.0.5");
        QTest::addRow("%s integer", format) << bytes << QStringLiteral("Count") << QStringLiteral("42");
        QTest::addRow("%s negative", format) << bytes << QStringLiteral("Negative") << QStringLiteral("-7");
        QTest::addRow("%s true", format) << bytes << QStringLiteral("Flag") << QStringLiteral("true");
        QTest::addRow("%s false", format) << bytes << QStringLiteral("Off") << QStringLiteral("false");
        QTest::addRow("%s real", format) << bytes << QStringLiteral("Ratio") << QStringLiteral("0.5");
        QTest::addRow("%s non-ASCII", format)
            << bytes << QStringLiteral("Name") << QStringLiteral("Ableton Live 12 Suite ✓");
        // Keys match by exact case.
        QTest::addRow("%s key case differs", format)
            << bytes << QStringLiteral("cfbundleversion") << QString();
    }

    // Only the top level counts: a key of a nested dictionary is not the bundle's.
    const QByteArray nestedXml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                 "<key>Inner</key><dict><key>CFBundleVersion</key><string>9.9</string></dict>"
                                 "<key>Other</key><array><string>CFBundleVersion</string></array>"
                                 "</dict></plist>";
    // The key's name appears in a nested dictionary and as plain text in an array, and neither may
    // count as a match.
    QTest::newRow("xml nested key") << nestedXml << kKey << QString();
    // The key is found here, but a dictionary has no text form, so the result is empty.
    QTest::newRow("xml dictionary value") << nestedXml << QStringLiteral("Inner") << QString();
    // After the nested dictionary closes, the reader has to be back at the top level and still
    // find the later key.
    QTest::newRow("xml value after nested")
        << QByteArray("<plist><dict><key>A</key><dict><key>B</key><string>x</string></dict>"
                      "<key>CFBundleVersion</key><string>3.1</string></dict></plist>")
        << kKey << QStringLiteral("3.1");
    QTest::newRow("xml not a plist") << QByteArray("<html><dict><key>CFBundleVersion</key><string>1</string>")
                                     << kKey << QString();
    QTest::newRow("binary nested key") << FakeAppTree::binaryPlist(kNested) << kKey << QString();
    // With no bytes the data starts at the guard page itself, so reading even the first byte would
    // fault.
    QTest::newRow("empty data") << QByteArray() << kKey << QString();
}

void tst_PropertyListReader::readsTopLevelValues()
{
    QFETCH(QByteArray, plist);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(guardedValue(plist, key), expected);
}

void tst_PropertyListReader::missingFileOrKeyGivesEmptyText()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Info.plist"));
    // Nothing has been written to the path yet, so this is the missing-file case.
    QCOMPARE(PropertyListReader::readValue(path, kKey), QString());

    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(FakeAppTree::binaryPlist(kOther));
    // Closing writes out what QFile has buffered; before that the reader could find an incomplete
    // list.
    file.close();
    QCOMPARE(PropertyListReader::readValue(path, kKey), QStringLiteral("7.11"));
    QCOMPARE(PropertyListReader::readValue(path, QStringLiteral("CFBundleShortVersionString")), QString());
    // A folder where the file should be.
    QCOMPARE(PropertyListReader::readValue(dir.path(), kKey), QString());
}

void tst_PropertyListReader::damagedBinaryListsGiveEmptyText_data()
{
    QTest::addColumn<QByteArray>("plist");

    // {"CFBundleVersion": "1.0"}: objects dict, key, value; offsets one byte wide.
    const QByteArray good = FakeAppTree::binaryPlist(kSmall);
    // Proves that the unchanged bytes give the value, so an empty result in a row below is due to
    // that row's change.
    QCOMPARE(PropertyListReader::valueFromData(good, kKey), QStringLiteral("1.0"));
    const qsizetype trailer = good.size() - kTrailerSize;
    // The table holds the offset of each object. Here it starts at 33: 8 header bytes, 3 for the
    // dictionary, 18 for the key and 4 for the value. Entry 0 leads to the dictionary, entry 2 to
    // the value.
    const quint64 table = number(good, trailer + kTrailerTableOffset);
    const qsizetype dictOffset = quint8(good[qsizetype(table)]);

    // Each call changes its own copy of good; the first write detaches it, so rows do not affect
    // one another.
    auto patched = [&](auto change) {
        QByteArray bytes = good;
        change(&bytes);
        return bytes;
    };
    QTest::newRow("table past the end")
        << patched([&](QByteArray* b) { putNumber(b, trailer + kTrailerTableOffset, quint64(good.size())); });
    // With the largest 64-bit offset, a bounds check that adds a size to it would wrap round to a
    // small number and let it pass.
    QTest::newRow("table offset huge")
        << patched([&](QByteArray* b) { putNumber(b, trailer + kTrailerTableOffset, ~quint64(0)); });
    // Even at one byte an entry, a table for this count would need 2^62 bytes.
    QTest::newRow("object count huge")
        << patched([&](QByteArray* b) { putNumber(b, trailer + kTrailerObjectCount, quint64(1) << 62); });
    QTest::newRow("object count zero")
        << patched([&](QByteArray* b) { putNumber(b, trailer + kTrailerObjectCount, 0); });
    // The list has objects 0 to 2, so 3 is the first index out of range.
    QTest::newRow("top object out of range")
        << patched([&](QByteArray* b) { putNumber(b, trailer + kTrailerTopObject, 3); });
    QTest::newRow("offset size zero")
        << patched([&](QByteArray* b) { (*b)[trailer + kTrailerOffsetSize] = 0; });
    // Nine bytes are more than a 64-bit offset can hold.
    QTest::newRow("offset size nine")
        << patched([&](QByteArray* b) { (*b)[trailer + kTrailerOffsetSize] = 9; });
    QTest::newRow("reference size zero")
        << patched([&](QByteArray* b) { (*b)[trailer + kTrailerOffsetSize + 1] = 0; });
    // This offset lies inside the data but past the objects, so comparing it with the total size
    // alone would not reject it.
    QTest::newRow("object offset into the trailer")
        << patched([&](QByteArray* b) { (*b)[qsizetype(table)] = char(trailer + 4); });
    // Offset 0 is the start of the bplist00 header, and objects begin only after those eight
    // bytes.
    QTest::newRow("object offset in the header")
        << patched([&](QByteArray* b) { (*b)[qsizetype(table)] = 0; });
    // Low bits of 15 in the marker say that the count follows as an integer. Its top byte is the
    // old value reference, 2, so the count comes to more than 2^57.
    QTest::newRow("dictionary count huge") << patched([&](QByteArray* b) {
        (*b)[dictOffset] = char(0xDF);
        (*b)[dictOffset + 1] = char(0x13); // an 8-byte count follows, written over the references
    });
    // Cyclic: the dictionary names itself as its key, then as its value.
    QTest::newRow("key is the dictionary") << patched([&](QByteArray* b) { (*b)[dictOffset + 1] = 0; });
    // Byte 1 after the dictionary's marker is the key reference and byte 2 the value reference.
    // Reference 0 leads back to the dictionary, which must be neither followed in a loop nor
    // turned into text.
    QTest::newRow("value is the dictionary") << patched([&](QByteArray* b) { (*b)[dictOffset + 2] = 0; });
    // Reference 127 in a list of three objects has no entry in the offset table.
    QTest::newRow("reference past the objects")
        << patched([&](QByteArray* b) { (*b)[dictOffset + 2] = char(0x7F); });
    // Fourteen UTF-16 characters take 28 bytes, while only the 3 of "1.0" lie before the table.
    // The string would run across the table into the trailer, still inside the file.
    QTest::newRow("string longer than the data") << patched([&](QByteArray* b) {
        const qsizetype valueOffset = quint8((*b)[qsizetype(table) + 2]);
        (*b)[valueOffset] = char(0x6E); // UTF-16, 14 characters
    });
    // Eight bytes cannot hold a 32-byte trailer, so the length has to be checked before the
    // trailer is located.
    QTest::newRow("magic only") << QByteArray("bplist00");
}

void tst_PropertyListReader::damagedBinaryListsGiveEmptyText()
{
    QFETCH(QByteArray, plist);
    QCOMPARE(guardedValue(plist, kKey), QString());
}

void tst_PropertyListReader::everyTruncationOrByteChangeStaysInsideItsData()
{
    const QByteArray good = FakeAppTree::binaryPlist(kThree);
    // After a cut, the last 32 bytes are no longer the real trailer, so each shorter length must
    // give nothing. The full length is left out because it is valid.
    for (qsizetype length = 0; length < good.size(); ++length)
        QCOMPARE(guardedValue(good.left(length), kKey), QString());
    // Any byte changed to any of these values: a value or nothing, never a read outside.
    for (qsizetype at = 0; at < good.size(); ++at) {
        // 0x00 and 0xFF are the extremes for a size, offset or reference, 0x0F sets just the four
        // bits that hold a marker's count, and 0xD0 marks an empty dictionary.
        for (const char byte : { '\x00', '\x0F', '\x7F', '\xD0', '\xFF' }) {
            QByteArray changed = good;
            changed[at] = byte;
            // The results are not compared, since a changed byte may still leave a readable value.
            // The test fails only if a read hits the guard page.
            guardedValue(changed, kKey);
            guardedValue(changed, QStringLiteral("Name"));
            guardedValue(changed, QStringLiteral("Count"));
        }
    }
}

void tst_PropertyListReader::truncatedXmlGivesWholeValueOrNothing()
{
    const QByteArray xml = FakeAppTree::xmlPlist(kSmall);
    // Unlike the binary loop, this one includes the full length, and a cut late in the text may
    // already give the value.
    for (qsizetype length = 0; length <= xml.size(); ++length) {
        const QString value = guardedValue(xml.left(length), kKey);
        // A cut inside the string element must not yield a part such as "1.", which would pass for
        // a real version.
        QVERIFY2(value.isEmpty() || value == QLatin1String("1.0"), qPrintable(value));
    }
    // Without this check, a reader that always returned nothing would pass the loop.
    QCOMPARE(guardedValue(xml, kKey), QStringLiteral("1.0"));
}

QTEST_GUILESS_MAIN(tst_PropertyListReader)
#include "tst_PropertyListReader.moc"
