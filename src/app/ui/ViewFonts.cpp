#include "app/ui/ViewFonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QQmlEngine>

#include <mutex>

ViewFonts::ViewFonts(QObject* parent)
    : QObject(parent)
{
}

QString ViewFonts::fixedFamily() const
{
    // The theme may name a generic alias ("monospace"): the face it resolves to is the one drawn.
    return QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
}

void ViewFonts::registerType()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        qmlRegisterSingletonType<ViewFonts>("TalvixLink", 1, 0, "ViewFonts",
            [](QQmlEngine* engine, QJSEngine*) -> QObject* { return new ViewFonts(engine); });
    });
}
