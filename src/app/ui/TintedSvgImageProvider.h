#pragma once

#include <QQuickImageProvider>

// Draws an SVG icon in one colour: only the icon's shape (its alpha) is kept.
// Id form: "<colour>/<icon url>", for example "f8fafc/qrc:/TalvixLink/.../link.svg";
// the colour is anything QColor reads, with or without the leading '#'.
// Tinting at load works on every scene graph back end, the software one included.
class TintedSvgImageProvider : public QQuickImageProvider
{
public:
    static constexpr const char* kProviderId = "tinted";

    TintedSvgImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // Parses an id; false when it names no colour or no file.
    static bool parseId(const QString& id, QColor* colour, QString* filePath);
    static QImage tint(const QImage& shape, const QColor& colour);

    // Registers the provider on an engine that shows the views.
    static void installOn(QQmlEngine* engine);
};
