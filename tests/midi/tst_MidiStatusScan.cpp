#include "midi/MidiStatusScan.h"

#include <QtTest>

#include <memory>
#include <random>

namespace {

enum class Way { Plain, Native };

const unsigned char* next(Way way, const unsigned char* from, const unsigned char* to)
{
    return way == Way::Plain ? MidiStatusScan::next<MidiStatusScan::Plain>(from, to)
                             : MidiStatusScan::next<MidiStatusScan::Native>(from, to);
}

bool any(Way way, const unsigned char* from, const unsigned char* to)
{
    return way == Way::Plain ? MidiStatusScan::any<MidiStatusScan::Plain>(from, to)
                             : MidiStatusScan::any<MidiStatusScan::Native>(from, to);
}

// Runs past one 64-byte block and a few more, so every step size and every
// overlap of the last steps is met.
constexpr int kLongestRun = 200;

} // namespace

Q_DECLARE_METATYPE(Way)

class tst_MidiStatusScan : public QObject
{
    Q_OBJECT

private slots:
    void findsTheFirstStatusByte_data();
    void findsTheFirstStatusByte();
    void copiesExactlyTheBytes();
};

void tst_MidiStatusScan::findsTheFirstStatusByte_data()
{
    QTest::addColumn<Way>("way");
    QTest::newRow("plain words") << Way::Plain;
    QTest::newRow("this machine's vector instructions") << Way::Native;
}

// Every run length with its first status byte at every place (or none), a second
// one after it, and the status byte of each kind: the scan names the first and
// reads nothing outside the run (each run has a buffer of exactly its size).
void tst_MidiStatusScan::findsTheFirstStatusByte()
{
    QFETCH(Way, way);
    std::mt19937 random(1);
    for (int length = 0; length <= kLongestRun; ++length) {
        for (int first = -1; first < length; ++first) {
            const std::unique_ptr<unsigned char[]> run(new unsigned char[size_t(std::max(length, 1))]);
            const unsigned char* begin = run.get();
            const unsigned char* end = begin + length;
            for (int i = 0; i < length; ++i)
                run[i] = (unsigned char)(random() % 0x80);
            if (first >= 0) {
                run[first] = (unsigned char)(0x80 + random() % 0x80);
                const int second = first + 1 + int(random() % unsigned(length - first));
                if (second < length)
                    run[second] = 0xF7;
            }
            const unsigned char* expected = first >= 0 ? begin + first : end;
            if (next(way, begin, end) != expected || any(way, begin, end) != (first >= 0))
                QFAIL(qPrintable(
                    QStringLiteral("a run of %1 bytes, first status byte at %2: found at %3, any %4")
                        .arg(length)
                        .arg(first)
                        .arg(next(way, begin, end) - begin)
                        .arg(any(way, begin, end))));
        }
    }
}

void tst_MidiStatusScan::copiesExactlyTheBytes()
{
    constexpr unsigned char kGuard = 0xEE;
    for (int count = 0; count <= kLongestRun; ++count) {
        std::vector<unsigned char> from(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            from[size_t(i)] = (unsigned char)(i + 1);
        std::vector<unsigned char> to(size_t(count) + 2, kGuard);
        MidiStatusScan::copy(to.data() + 1, from.data(), size_t(count));
        QCOMPARE(to.front(), kGuard);
        QCOMPARE(to.back(), kGuard);
        QVERIFY2(std::equal(from.begin(), from.end(), to.begin() + 1), qPrintable(QString::number(count)));
    }
}

QTEST_APPLESS_MAIN(tst_MidiStatusScan)
#include "tst_MidiStatusScan.moc"
