/*
 * Checks the conversion of doubles to integers of several widths, where the result is an optional
 * left empty on refusal. One test runs a table of values, each converted to three integer types
 * and compared with that type's own expected outcome, since a value may fit one type and not
 * another. A second test covers the stricter conversion, which also refuses a value with a
 * fractional part.
 */
#include "numeric/CheckedInteger.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo63 = 9223372036854775808.0;
} // namespace

// Refused: NaN, infinities and every value whose cast would be undefined; kept:
// the largest and smallest values each type holds.
class tst_CheckedInteger : public QObject
{
    Q_OBJECT

private slots:
    void truncated_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QVariant>("asInt"); // invalid: refused
        QTest::addColumn<QVariant>("asInt64");
        QTest::addColumn<QVariant>("asUInt32");
        const QVariant no;
        QTest::newRow("NaN") << kNaN << no << no << no;
        QTest::newRow("+inf") << kInf << no << no << no;
        QTest::newRow("-inf") << -kInf << no << no << no;
        QTest::newRow("1e300") << 1e300 << no << no << no;
        QTest::newRow("-1e300") << -1e300 << no << no << no;
        QTest::newRow("fraction toward zero") << 20.9 << QVariant(20) << QVariant(qint64(20)) << QVariant(20u);
        // Dropping the fraction gives 0, so even the unsigned type accepts this negative value;
        // -1.0 in the next row is refused there.
        QTest::newRow("negative fraction") << -0.5 << QVariant(0) << QVariant(qint64(0)) << QVariant(0u);
        QTest::newRow("-1") << -1.0 << QVariant(-1) << QVariant(qint64(-1)) << no;
        QTest::newRow("int max") << kTwo31 - 1 << QVariant(std::numeric_limits<int>::max())
                                 << QVariant(qint64(kTwo31 - 1)) << QVariant(quint32(kTwo31 - 1));
        QTest::newRow("just past int max") << kTwo31 << no << QVariant(qint64(kTwo31)) << QVariant(quint32(kTwo31));
        QTest::newRow("int min") << -kTwo31 << QVariant(std::numeric_limits<int>::min())
                                 << QVariant(qint64(-kTwo31)) << no;
        QTest::newRow("int min - 1") << -kTwo31 - 1 << no << QVariant(qint64(-kTwo31 - 1)) << no;
        // Above the uint32 maximum, yet it truncates to 4294967295 and fits: a plain value <= max
        // test would refuse it wrongly.
        QTest::newRow("uint32 max + 0.5") << 4294967295.5 << no << QVariant(qint64(4294967295LL))
                                          << QVariant(quint32(4294967295u));
        QTest::newRow("2^32") << 4294967296.0 << no << QVariant(qint64(4294967296LL)) << no;
        // The qint64 maximum, 2^63 - 1, has no exact double and rounds up to 2^63, so comparing
        // with the converted maximum would let this value through.
        QTest::newRow("2^63") << kTwo63 << no << no << no;
        QTest::newRow("-2^63") << -kTwo63 << no << QVariant(std::numeric_limits<qint64>::min()) << no;
    }
    void truncated()
    {
        QFETCH(double, value);
        QFETCH(QVariant, asInt);
        QFETCH(QVariant, asInt64);
        QFETCH(QVariant, asUInt32);
        // An invalid QVariant demands an empty result; otherwise the && tests for a value before
        // dereferencing, so a wrong refusal fails the check instead of reading an empty optional.
        auto same = [](auto result, const QVariant& expected) {
            return expected.isValid() ? result && QVariant::fromValue(*result) == expected : !result;
        };
        QVERIFY(same(CheckedInteger::truncated<int>(value), asInt));
        QVERIFY(same(CheckedInteger::truncated<qint64>(value), asInt64));
        QVERIFY(same(CheckedInteger::truncated<quint32>(value), asUInt32));
    }

    void wholeRefusesFractions()
    {
        QCOMPARE(CheckedInteger::whole<int>(3.0), std::optional<int>(3));
        QCOMPARE(CheckedInteger::whole<int>(-7.0), std::optional<int>(-7));
        QVERIFY(!CheckedInteger::whole<int>(3.5));
        QVERIFY(!CheckedInteger::whole<int>(kNaN));
        QVERIFY(!CheckedInteger::whole<int>(1e300));
        // Whole but one past the quint8 maximum of 255, so range alone refuses it.
        QVERIFY(!CheckedInteger::whole<quint8>(256.0));
        QCOMPARE(CheckedInteger::whole<quint8>(255.0), std::optional<quint8>(255));
    }
};

QTEST_APPLESS_MAIN(tst_CheckedInteger)
#include "tst_CheckedInteger.moc"
