#include "app/ui/TintedSvgImageProvider.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTest>
#include <QUrl>

namespace {
constexpr int kIconPixels = 64;
// Icons drawn in their own colours, never tinted.
const QStringList kColourBadges = { QStringLiteral("warning.svg"), QStringLiteral("info_badge.svg") };
// A pixel counts as ink when it is almost opaque; its colour may then differ
// from the icon's ink only by what anti-aliasing blends in.
constexpr int kOpaqueAlpha = 250;
constexpr int kInkTolerance = 64;
constexpr int kTransparentAlpha = 16;

QString iconFolder()
{
    return qEnvironmentVariable("TALVIX_TEST_SOURCE_DIR") + QStringLiteral("/qml/TalvixLinkContent/assets/icons");
}

QImage tintedIcon(const QString& file, const QColor& colour)
{
    TintedSvgImageProvider provider;
    const QString id = colour.name().mid(1) + QLatin1Char('/')
        + QUrl::fromLocalFile(iconFolder() + QLatin1Char('/') + file).toString();
    QSize size;
    return provider.requestImage(id, &size, QSize(kIconPixels, kIconPixels));
}
} // namespace

class tst_TintedSvgImageProvider : public QObject
{
    Q_OBJECT

private slots:
    // Tinting keeps only an icon's shape: artwork that paints its inner details
    // in a second colour (white bars on a black disc) loses them to the tint.
    // Details must be cut out of the shape instead.
    void artworkHasOneInk_data()
    {
        QTest::addColumn<QString>("file");
        const QStringList files = QDir(iconFolder()).entryList({ QStringLiteral("*.svg") }, QDir::Files);
        QVERIFY(!files.isEmpty());
        for (const QString& file : files) {
            if (!kColourBadges.contains(file))
                QTest::newRow(qPrintable(file)) << file;
        }
    }

    void artworkHasOneInk()
    {
        QFETCH(QString, file);
        QImageReader reader(iconFolder() + QLatin1Char('/') + file);
        reader.setScaledSize(QSize(kIconPixels, kIconPixels));
        const QImage shape = reader.read().convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!shape.isNull(), qPrintable(reader.errorString()));
        QColor ink;
        for (int y = 0; y < shape.height(); ++y) {
            for (int x = 0; x < shape.width(); ++x) {
                const QColor pixel = shape.pixelColor(x, y);
                if (pixel.alpha() < kOpaqueAlpha)
                    continue;
                if (!ink.isValid()) {
                    ink = pixel;
                    continue;
                }
                const int distance = qMax(qAbs(pixel.red() - ink.red()),
                    qMax(qAbs(pixel.green() - ink.green()), qAbs(pixel.blue() - ink.blue())));
                if (distance > kInkTolerance)
                    QFAIL(qPrintable(QStringLiteral("%1 paints %2 at (%3, %4) beside its ink %5: tinting fills it")
                                         .arg(file, pixel.name(), QString::number(x), QString::number(y),
                                             ink.name())));
            }
        }
        QVERIFY2(ink.isValid(), "icon draws nothing opaque");
    }

    // The details the users recognise an icon by stay open after tinting.
    void tintKeepsInnerDetails_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QPoint>("detail");
        QTest::addColumn<QPoint>("ink");
        QTest::newRow("logic pro bar") << "logicpro.svg" << QPoint(25, 32) << QPoint(12, 32);
        QTest::newRow("logic pro short bar") << "logicpro.svg" << QPoint(37, 36) << QPoint(32, 54);
        QTest::newRow("devices dot") << "norvel.svg" << QPoint(45, 48) << QPoint(45, 30);
    }

    void tintKeepsInnerDetails()
    {
        QFETCH(QString, file);
        QFETCH(QPoint, detail);
        QFETCH(QPoint, ink);
        const QColor colour(QStringLiteral("#f8fafc"));
        const QImage tinted = tintedIcon(file, colour).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(tinted.size(), QSize(kIconPixels, kIconPixels));
        QVERIFY2(tinted.pixelColor(detail).alpha() < kTransparentAlpha,
            qPrintable(QStringLiteral("detail filled: %1").arg(tinted.pixelColor(detail).name(QColor::HexArgb))));
        const QColor body = tinted.pixelColor(ink);
        QCOMPARE(body.alpha(), 255);
        QCOMPARE(body.rgb(), colour.rgb());
    }
};

QTEST_MAIN(tst_TintedSvgImageProvider)
#include "tst_TintedSvgImageProvider.moc"
