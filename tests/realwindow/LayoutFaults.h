#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QRectF>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>

// Where the shown window breaks its own layout: every visible piece of content
// (text, picture, input, mouse area, control) must lie inside the window and
// on its screen (a window larger than the screen, or moved partly off it,
// hides controls the user cannot reach), and,
// unless it belongs to the status bar, above it; a part hidden by a clipping
// ancestor (a scroll area's viewport) does not count, since it scrolls into
// view. A text that neither elides nor wraps needs a box as wide as its line,
// and a wrapped one a box as wide as its longest line.
// Cards (QML types named "...Card") must hold their content, must not overlap,
// and cards side by side start at the same height.
namespace LayoutFaults {

// Scene coordinates are fractional; a pixel of rounding is no fault.
constexpr qreal kSlack = 1.0;
constexpr qreal kInvisibleOpacity = 0.01;
constexpr int kTextInLabel = 30;
constexpr int kNamedAncestorsInLabel = 2;

inline QRectF sceneRect(const QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

inline bool isContent(const QQuickItem* item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickImageBase")
        || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")
        || item->inherits("QQuickMouseArea") || item->inherits("QQuickControl");
}

// The QML type's own name ("DeviceCard" of "DeviceCard_QMLTYPE_12"), else the C++ class without "QQuick".
inline QString typeName(const QQuickItem* item)
{
    QString name = QString::fromLatin1(item->metaObject()->className());
    const int qmlType = name.indexOf(QLatin1String("_QMLTYPE"));
    if (qmlType >= 0)
        name.truncate(qmlType);
    if (name.startsWith(QLatin1String("QQuick")))
        name.remove(0, 6);
    return name;
}

inline bool isCard(const QQuickItem* item)
{
    return typeName(item).endsWith(QLatin1String("Card"));
}

// Names the item for a reader: its nearest named ancestors, then its own name,
// or its type and, for a text, what it reads.
inline QString label(const QQuickItem* item)
{
    QString own = item->objectName();
    if (own.isEmpty()) {
        own = typeName(item);
        const QVariant text = item->property("text");
        if (text.isValid() && !text.toString().isEmpty())
            own += QStringLiteral(" \"%1\"").arg(text.toString().left(kTextInLabel).simplified());
    }
    QStringList names { own };
    for (const QQuickItem* up = item->parentItem(); up && names.size() <= kNamedAncestorsInLabel;
         up = up->parentItem()) {
        if (!up->objectName().isEmpty())
            names.prepend(up->objectName());
    }
    return names.join(QLatin1Char('/'));
}

inline QString box(const QRectF& r)
{
    return QStringLiteral("%1,%2 %3x%4")
        .arg(qRound(r.x()))
        .arg(qRound(r.y()))
        .arg(qRound(r.width()))
        .arg(qRound(r.height()));
}

struct Walk
{
    QQuickWindow* window = nullptr;
    QQuickItem* statusBar = nullptr;
    // The pages' layout: what lies inside it, outside the status bar, ends above
    // the bar; what the window shows above the layout (its notices) may fill it.
    QQuickItem* mainLayout = nullptr;
    qreal pageBottom = 0;
    // The screen in the window's own coordinates.
    QRectF screen;
    QStringList faults;
    QList<QQuickItem*> cards;
    QList<QRectF> cardExtents;
};

// Visits every shown item with its opacity and the clip of its ancestors;
// returns the union of the shown content below it (for cards).
inline QRectF visit(Walk& walk, QQuickItem* item, qreal opacity, QRectF clip, bool inStatusBar, bool inPages)
{
    if (!item->isVisible())
        return {};
    opacity *= item->opacity();
    if (opacity < kInvisibleOpacity)
        return {};
    inStatusBar = inStatusBar || item == walk.statusBar;
    inPages = inPages || item == walk.mainLayout;
    const QRectF rect = sceneRect(item);
    QRectF shown = clip.intersected(rect);
    QRectF extent;
    if (isContent(item) && item->width() > 0 && item->height() > 0 && !shown.isEmpty()) {
        extent = shown;
        const qreal right = walk.window->width() + kSlack;
        const bool abovePages = walk.mainLayout && !inPages;
        const qreal bottom = (inStatusBar || abovePages ? walk.window->height() : walk.pageBottom) + kSlack;
        QStringList where;
        if (shown.left() < -kSlack || shown.top() < -kSlack)
            where << QStringLiteral("left of or above the window");
        if (shown.right() > right)
            where << QStringLiteral("right of the window (ends at %1 > %2)")
                         .arg(qRound(shown.right()))
                         .arg(walk.window->width());
        if (shown.bottom() > bottom)
            where << (inStatusBar || shown.top() >= walk.window->height()
                    ? QStringLiteral("below the window (ends at %1 > %2)")
                          .arg(qRound(shown.bottom()))
                          .arg(walk.window->height())
                    : QStringLiteral("under the status bar (ends at %1 > %2)")
                          .arg(qRound(shown.bottom()))
                          .arg(qRound(walk.pageBottom)));
        if (!walk.screen.isEmpty() && !walk.screen.adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(shown)) {
            const QPointF onScreen = walk.window->position();
            where << QStringLiteral("beyond the screen (at %1 on the screen %2)")
                         .arg(box(shown.translated(onScreen)), box(walk.screen.translated(onScreen)));
        }
        if (!where.isEmpty())
            walk.faults
                << QStringLiteral("outside %1 at %2: %3").arg(label(item), box(shown), where.join(", "));
    }
    // A text that neither elides nor wraps draws its whole line, whatever box
    // its layout gave it: a box narrower than the line (one laid out while the
    // text was empty, say) puts the glyphs beside where the layout meant them.
    if (item->inherits("QQuickText") && item->property("elide").toInt() == Qt::ElideNone
        && item->property("wrapMode").toInt() == 0 && item->implicitWidth() > item->width() + kSlack
        && !clip.intersected(QRectF(rect.topLeft(), QSizeF(item->implicitWidth(), rect.height()))).isEmpty())
        walk.faults << QStringLiteral("overrun %1 at %2: its line is %3 wide")
                           .arg(label(item), box(rect))
                           .arg(qRound(item->implicitWidth()));
    // A wrapped text breaks only where it may: a word wider than its box (a
    // settings key or a path without blanks) runs out of the box, and out of
    // the panel that holds it.
    if (item->inherits("QQuickText") && item->property("wrapMode").toInt() != 0) {
        const qreal drawn = item->property("contentWidth").toReal();
        if (drawn > item->width() + kSlack
            && !clip.intersected(QRectF(rect.topLeft(), QSizeF(drawn, rect.height()))).isEmpty())
            walk.faults << QStringLiteral("overrun %1 at %2: a line of it is %3 wide")
                               .arg(label(item), box(rect))
                               .arg(qRound(drawn));
    }
    if (item->clip())
        clip = shown;
    for (QQuickItem* child : item->childItems())
        extent = extent.united(visit(walk, child, opacity, clip, inStatusBar, inPages));
    if (isCard(item)) {
        walk.cards << item;
        walk.cardExtents << extent.united(rect);
        if (!extent.isEmpty() && !rect.adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(extent))
            walk.faults << QStringLiteral("overflow %1 at %2: its content reaches %3")
                               .arg(label(item), box(rect), box(extent));
    }
    return extent;
}

inline QStringList find(QQuickWindow* window)
{
    Walk walk;
    walk.window = window;
    QQuickItem* root = window->contentItem();
    std::function<QQuickItem*(QQuickItem*, const QString&)> named = [&](QQuickItem* from,
                                                                  const QString& name) -> QQuickItem* {
        if (from->objectName() == name)
            return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = named(child, name))
                return found;
        }
        return nullptr;
    };
    walk.statusBar = named(root, QStringLiteral("statusBar"));
    walk.mainLayout = named(root, QStringLiteral("mainLayout"));
    if (window->screen())
        walk.screen = QRectF(window->screen()->geometry()).translated(-QPointF(window->position()));
    walk.pageBottom
        = walk.statusBar && walk.statusBar->isVisible() ? sceneRect(walk.statusBar).top() : window->height();
    // Shown content may reach the window's edge, not beyond: start from an unbounded clip.
    constexpr qreal kFar = 1e6;
    visit(walk, root, 1.0, QRectF(-kFar, -kFar, 2 * kFar, 2 * kFar), false, false);

    for (int a = 0; a < walk.cards.size(); ++a) {
        const QRectF rectA = sceneRect(walk.cards[a]);
        for (int b = a + 1; b < walk.cards.size(); ++b) {
            const QRectF rectB = sceneRect(walk.cards[b]);
            const QRectF both = walk.cardExtents[a].intersected(walk.cardExtents[b]);
            if (both.width() > kSlack && both.height() > kSlack)
                walk.faults << QStringLiteral("overlap %1 at %2 and %3 at %4")
                                   .arg(label(walk.cards[a]), box(walk.cardExtents[a]), label(walk.cards[b]),
                                       box(walk.cardExtents[b]));
            // Side by side in one grid: the same row, so the same top.
            const bool sameGrid = walk.cards[a]->parentItem() == walk.cards[b]->parentItem();
            const bool sideBySide = rectA.top() < rectB.bottom() && rectB.top() < rectA.bottom();
            if (sameGrid && sideBySide && std::abs(rectA.top() - rectB.top()) > kSlack)
                walk.faults << QStringLiteral("unaligned %1 at %2 and %3 at %4: one row, different tops")
                                   .arg(label(walk.cards[a]), box(rectA), label(walk.cards[b]), box(rectB));
        }
    }
    return walk.faults;
}

// ---- Controls that answer a press where they are drawn ----

// What a left-button press at the scene point reaches: the topmost shown item
// under it that takes the button, as Qt Quick delivers it (children above their
// parent, higher z above lower, later siblings above earlier; a clipping item
// hides what lies outside it). Disabled items let the press through.
inline QQuickItem* pressTakerAt(QQuickItem* item, const QPointF& scenePoint)
{
    if (!item->isVisible())
        return nullptr;
    const QPointF local = item->mapFromScene(scenePoint);
    if (item->clip() && !item->contains(local))
        return nullptr;
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
        [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
    for (auto child = children.crbegin(); child != children.crend(); ++child) {
        if (QQuickItem* taker = pressTakerAt(*child, scenePoint))
            return taker;
    }
    if (item->isEnabled() && (item->acceptedMouseButtons() & Qt::LeftButton) && item->contains(local))
        return item;
    return nullptr;
}

inline bool isPressable(const QQuickItem* item)
{
    return item->isEnabled() && (item->acceptedMouseButtons() & Qt::LeftButton)
        && (item->inherits("QQuickMouseArea") || item->inherits("QQuickAbstractButton")
            || item->inherits("QQuickSlider") || item->inherits("QQuickComboBox")
            || item->inherits("QQuickTextInput"));
}

inline bool within(const QQuickItem* item, const QQuickItem* ancestor)
{
    for (const QQuickItem* up = item; up; up = up->parentItem()) {
        if (up == ancestor)
            return true;
    }
    return false;
}

// Every control under `from` whose shown part (inside the window and its
// clipping ancestors) is pressed at its middle: the press must reach the
// control, a part of it, or a part of the item that holds it (a row's own
// button above the row's area). One line per control whose press goes to
// something else drawn over it.
inline QStringList covered(QQuickWindow* window, QQuickItem* from)
{
    QStringList faults;
    const QRectF inWindow(0, 0, window->width(), window->height());
    std::function<void(QQuickItem*, QRectF)> visit = [&](QQuickItem* item, QRectF clip) {
        if (!item->isVisible())
            return;
        const QRectF shown = clip.intersected(sceneRect(item));
        if (isPressable(item) && !shown.isEmpty()) {
            QQuickItem* taker = pressTakerAt(window->contentItem(), shown.center());
            const QQuickItem* holder = item->parentItem() ? item->parentItem() : item;
            if (!taker || !(within(taker, holder) || within(item, taker)))
                faults << QStringLiteral("covered %1 at %2: a press at its middle goes to %3")
                              .arg(label(item), box(shown), taker ? label(taker) : QStringLiteral("nothing"));
        }
        if (item->clip())
            clip = shown;
        for (QQuickItem* child : item->childItems())
            visit(child, clip);
    };
    QRectF clip = inWindow;
    for (const QQuickItem* up = from->parentItem(); up; up = up->parentItem()) {
        if (up->clip())
            clip = clip.intersected(sceneRect(up));
    }
    visit(from, clip);
    return faults;
}

} // namespace LayoutFaults
