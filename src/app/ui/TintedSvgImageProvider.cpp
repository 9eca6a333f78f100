/*
 * Serves icons to QML by reading an image file at the wanted size and repainting its shape in one
 * colour. requestImage() drives the work: parseId() splits the id into colour and path,
 * QImageReader renders the file, and tint() replaces the colours. A bad id or an unreadable file
 * is logged and gives a null image.
 */
#include "app/ui/TintedSvgImageProvider.h"

#include <QColor>
#include <QImageReader>
#include <QPainter>
#include <QQmlEngine>
#include <QUrl>

Q_LOGGING_CATEGORY(lcTintedIcon, "app.ui.icons")

namespace {
// Icons are drawn at this size when the view asks for none.
constexpr int kDefaultIconSize = 64;
} // namespace

TintedSvgImageProvider::TintedSvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

bool TintedSvgImageProvider::parseId(const QString& id, QColor* colour, QString* filePath)
{
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    // Splitting at the first slash leaves those of the URL intact. No slash (-1), an empty colour
    // (0) and an empty URL are refused.
    if (slash <= 0 || slash == id.size() - 1)
        return false;
    QString colourText = id.left(slash);
    if (!colourText.startsWith(QLatin1Char('#')))
        colourText.prepend(QLatin1Char('#'));
    const QColor parsed = QColor::fromString(colourText);
    if (!parsed.isValid())
        return false;

    const QUrl url(id.mid(slash + 1));
    QString path;
    // QImageReader takes resource paths, not qrc URLs: "qrc:/a/b.svg" has the path "/a/b.svg" and
    // becomes ":/a/b.svg".
    if (url.scheme() == QLatin1String("qrc"))
        path = QLatin1Char(':') + url.path();
    else if (url.isLocalFile())
        path = url.toLocalFile();
    else if (url.scheme().isEmpty() && url.path().startsWith(QLatin1Char(':')))
        path = url.path();
    // Other schemes, such as http, end here. The outputs are written after this test, so a failed
    // parse leaves them unchanged.
    if (path.isEmpty())
        return false;

    *colour = parsed;
    *filePath = path;
    return true;
}

QImage TintedSvgImageProvider::tint(const QImage& shape, const QColor& colour)
{
    QImage out = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    // SourceIn scales the fill by the alpha already in the image: a half-opaque pixel becomes the
    // colour at half opacity, and a clear one stays clear.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), colour);
    painter.end();
    return out;
}

QImage TintedSvgImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    QColor colour;
    QString path;
    if (!parseId(id, &colour, &path)) {
        qCWarning(lcTintedIcon) << "Unreadable tinted icon id:" << id;
        return {};
    }
    QImageReader reader(path);
    // A request with one side missing, such as 24x0, also falls back to the default square.
    const QSize target = requestedSize.isValid() && !requestedSize.isEmpty()
        ? requestedSize
        : QSize(kDefaultIconSize, kDefaultIconSize);
    // Set before read(), so an SVG is rendered at this size rather than scaled up from pixels.
    reader.setScaledSize(target);
    const QImage shape = reader.read();
    if (shape.isNull()) {
        qCWarning(lcTintedIcon) << "Cannot read icon" << path << reader.errorString();
        return {};
    }
    if (size)
        *size = shape.size();
    return tint(shape, colour);
}

void TintedSvgImageProvider::installOn(QQmlEngine* engine)
{
    // The engine takes ownership of the provider and deletes it.
    engine->addImageProvider(QLatin1String(kProviderId), new TintedSvgImageProvider);
}
