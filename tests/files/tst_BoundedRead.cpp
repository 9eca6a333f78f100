/*
 * Checks reads that stop at a byte limit, both from an open device with read and from a path with
 * readFile. The data-driven tests take their rows from the function of the same name ending in
 * _data and compare what comes back with bytes from pattern, so the content is checked as well as
 * the length. Trickle plays a source that delivers little at a time or fails, while /proc and
 * /dev/zero supply files whose end cannot be told from their size. The tests share the bound and
 * no other state.
 */
#include "files/BoundedRead.h"

#include <QTemporaryFile>
#include <QtTest>

#include <algorithm>

namespace {

// The messages expected in wholeFile_data spell this number out, as in "at most 200000 bytes", so
// the two must change together.
constexpr qint64 kBound = 200000;

// The letters repeat every 26 bytes, so a piece that is lost, doubled or out of place shifts what
// follows and fails the comparison, unless the shift is a multiple of 26.
QByteArray pattern(qint64 size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

// A pipe-like device: no size known, data in small pieces, optionally an error.
class Trickle : public QIODevice
{
public:
    // A negative failAt means the device never fails.
    Trickle(QByteArray data, qint64 failAt)
        : m_data(std::move(data))
        , m_failAt(failAt)
    {
        // Unbuffered keeps QIODevice from reading ahead into a buffer of its own.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* out, qint64 maxSize) override
    {
        // Looked at only between pieces: with failAt 1554 two pieces of 777 bytes go out and the
        // third call fails.
        if (m_failAt >= 0 && m_at >= m_failAt)
            return -1;
        // Once the data is used up this is 0, which for a sequential device means no bytes now,
        // not an error.
        const qint64 n = std::min({ maxSize, qint64(777), qint64(m_data.size()) - m_at });
        memcpy(out, m_data.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_failAt;
    qint64 m_at = 0;
};

} // namespace

// What comes back is QIODevice::read's, and the buffer is sized by the file,
// never by the bound.
class tst_BoundedRead : public QObject
{
    Q_OBJECT

private slots:
    void fileUpToTheBound_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("a few bytes") << qint64(5);
        QTest::newRow("several chunks") << qint64(3 * 16 * 1024 + 5);
        QTest::newRow("bound less one") << kBound - 1;
        QTest::newRow("bound") << kBound;
        QTest::newRow("past the bound") << kBound + 1;
        QTest::newRow("far past the bound") << 3 * kBound;
    }
    void fileUpToTheBound()
    {
        QFETCH(qint64, size);
        QTemporaryFile file;
        QVERIFY(file.open());
        const QByteArray content = pattern(size);
        QCOMPARE(file.write(content), size);
        // Writing left the position at the end, where a read would find nothing.
        QVERIFY(file.seek(0));

        const QByteArray bytes = BoundedRead::read(file, kBound);
        QCOMPARE(bytes, content.left(qsizetype(kBound)));
        // QIODevice::read(kBound) keeps a buffer of about kBound for any file.
        QVERIFY2(bytes.capacity() <= qMax<qint64>(qMin(size, kBound), 16) + 64,
            qPrintable(QStringLiteral("capacity %1 for %2 bytes").arg(bytes.capacity()).arg(bytes.size())));
        // The position ends right after the bytes returned, so a caller can go on from there: at
        // 200000 for the file of 600000.
        QCOMPARE(file.pos(), qint64(bytes.size()));
    }

    void deviceWithoutASize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("failAt");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("under the bound") << qint64(5000) << qint64(-1) << qint64(5000);
        QTest::newRow("past the bound") << kBound + 10 << qint64(-1) << kBound;
        // The 1554 bytes delivered before the error are dropped, not returned as a short result.
        QTest::newRow("error part way") << qint64(5000) << qint64(1554) << qint64(0);
        QTest::newRow("error at once") << qint64(5000) << qint64(0) << qint64(0);
    }
    void deviceWithoutASize()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, failAt);
        QFETCH(qint64, expected);
        const QByteArray content = pattern(size);
        Trickle device(content, failAt);
        const QByteArray bytes = BoundedRead::read(device, kBound);
        QCOMPARE(bytes, content.left(qsizetype(expected)));
    }

    // Files of /proc report a size of 0 and are not sequential.
    void fileWithoutASizeOfItsOwn()
    {
        QFile file(QStringLiteral("/proc/self/cmdline"));
        if (!file.open(QIODevice::ReadOnly))
            QSKIP("no /proc here");
        QCOMPARE(file.size(), qint64(0));
        // A second handle gives the reference content, leaving the first at its start for the read
        // under test.
        QFile again(file.fileName());
        QVERIFY(again.open(QIODevice::ReadOnly));
        const QByteArray whole = again.readAll();
        QVERIFY(!whole.isEmpty());
        QCOMPARE(BoundedRead::read(file, kBound), whole);
    }

    // A whole file within its bound, or refused with a message naming it.
    void wholeFile_data()
    {
        QTest::addColumn<QString>("path"); // empty: a temporary file of `size` bytes
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("status");
        // Empty means the read must succeed; otherwise the message must contain this text.
        QTest::addColumn<QString>("error");
        using S = BoundedRead::FileRead::Status;
        QTest::newRow("empty") << QString() << qint64(0) << int(S::Read) << QString();
        QTest::newRow("at the bound") << QString() << kBound << int(S::Read) << QString();
        // Sparse: refused by its size, so its 2 GiB are never read.
        QTest::newRow("far past the bound") << QString() << qint64(2) * 1024 * 1024 * 1024 << int(S::TooLarge)
                                            << QStringLiteral("2048 MiB; at most 200000 bytes");
        QTest::newRow("one past the bound") << QString() << kBound + 1 << int(S::TooLarge)
                                            << QStringLiteral("(200001 bytes; at most 200000 bytes)");
        // Sequential and endless: cut at the bound while reading.
        QTest::newRow("endless") << QStringLiteral("/dev/zero") << qint64(0) << int(S::TooLarge)
                                 << QStringLiteral(
                                        "zero is too large (more than 200000 bytes; at most 200000 bytes)");
        QTest::newRow("missing") << QStringLiteral("/nonexistent/marker.mid") << qint64(0)
                                 << int(S::NotOpened) << QStringLiteral("Cannot open marker.mid");
    }
    void wholeFile()
    {
        QFETCH(QString, path);
        QFETCH(qint64, size);
        QFETCH(int, status);
        QFETCH(QString, error);
        QTemporaryFile file;
        QByteArray content;
        if (path.isEmpty()) {
            QVERIFY(file.open());
            // Empty both for size 0 and for sizes past the bound; those files are made with
            // resize, which writes no content.
            content = size <= kBound ? pattern(size) : QByteArray();
            if (content.isEmpty())
                QVERIFY(file.resize(size));
            else
                QCOMPARE(file.write(content), size);
            // Closing flushes the written bytes before the file is opened again by its path. The
            // object stays alive, since its destructor removes the file.
            file.close();
            path = file.fileName();
        }
        const BoundedRead::FileRead read = BoundedRead::readFile(path, kBound);
        QCOMPARE(int(read.status), status);
        QCOMPARE(read.ok(), error.isEmpty());
        QVERIFY2(read.error.contains(error), qPrintable(read.error));
        // A refused file gives no partial content, even when the bound was met only while reading.
        if (read.ok())
            QCOMPARE(read.bytes, content);
        else
            QVERIFY(read.bytes.isEmpty());
    }

    void noBoundReadsNothing()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("abc");
        QVERIFY(file.seek(0));
        // A bound of 0 must also leave the position alone, so no byte is consumed.
        QVERIFY(BoundedRead::read(file, 0).isEmpty());
        QCOMPARE(file.pos(), qint64(0));
    }
};

QTEST_APPLESS_MAIN(tst_BoundedRead)
#include "tst_BoundedRead.moc"
