#pragma once

#include "LayoutFaults.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>

// Tells the check where named items stand: the check writes a request number
// and then object names, one a line, to the probe file; each change is answered
// on stdout with "geometry <request> <name> <x> <y> <width> <height>" in window
// coordinates, or "geometry <request> <name> missing|hidden" (the number keeps a
// late answer to an earlier request apart). A name "outer/inner" is the first
// "inner" inside the first "outer". Items are looked up in the visual tree:
// delegates of views and repeaters have no QObject parent to be found by.
// The name "@layout" asks for the window's layout faults instead (LayoutFaults.h):
// "layout <request> <fault>" lines, then "layout <request> end <count> <width>x<height>".
class GeometryProbe : public QObject
{
    Q_OBJECT

public:
    GeometryProbe(QObject* root, const QString& path)
        : QObject(root)
        , m_window(qobject_cast<QQuickWindow*>(root))
        , m_path(path)
    {
        // The window is mapped while the QML loads, before this probe exists, so
        // a check may have written its first request already: it is kept, and
        // answered once the event loop runs. The file is made only if missing.
        QFile file(path);
        if (file.open(QIODevice::ReadWrite))
            file.close();
        m_watcher.addPath(path);
        connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &GeometryProbe::answer);
        QTimer::singleShot(0, this, &GeometryProbe::answer);
    }

private slots:
    void answer()
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        QTextStream out(stdout);
        QStringList names = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (names.isEmpty())
            return;
        const QString request = names.takeFirst().trimmed();
        for (const QString& line : names) {
            const QString name = line.trimmed();
            // "@covered <name>": the controls under that item that a press where
            // they are drawn does not reach (LayoutFaults::covered), answered as
            // "covered <request> <fault>" lines and "covered <request> end <count>".
            if (name.startsWith(QLatin1String("@covered "))) {
                QQuickItem* from = m_window ? find(m_window->contentItem(), name.mid(9)) : nullptr;
                const QStringList faults
                    = from ? LayoutFaults::covered(m_window, from) : QStringList { QStringLiteral("missing") };
                for (const QString& fault : faults)
                    out << "covered " << request << ' ' << fault << Qt::endl;
                out << "covered " << request << " end " << faults.size() << Qt::endl;
                continue;
            }
            if (name == QLatin1String("@layout")) {
                const QStringList faults = m_window ? LayoutFaults::find(m_window) : QStringList();
                for (const QString& fault : faults)
                    out << "layout " << request << ' ' << fault << Qt::endl;
                out << "layout " << request << " end " << faults.size() << ' '
                    << (m_window ? m_window->width() : 0) << 'x' << (m_window ? m_window->height() : 0)
                    << Qt::endl;
                continue;
            }
            out << "geometry " << request << ' ' << name;
            QQuickItem* item = m_window ? m_window->contentItem() : nullptr;
            for (const QString& part : name.split(QLatin1Char('/')))
                item = item ? find(item, part) : nullptr;
            if (!item) {
                out << " missing" << Qt::endl;
            } else if (!item->isVisible()) {
                out << " hidden" << Qt::endl;
            } else {
                const QPointF at = item->mapToScene(QPointF(0, 0));
                out << ' ' << qRound(at.x()) << ' ' << qRound(at.y()) << ' ' << qRound(item->width()) << ' '
                    << qRound(item->height()) << Qt::endl;
            }
        }
    }

private:
    // The first item of that name, a visible one before a hidden one (a view
    // keeps hidden delegates of other states beside the shown ones).
    static QQuickItem* find(QQuickItem* from, const QString& name)
    {
        QQuickItem* hidden = nullptr;
        QList<QQuickItem*> pending { from };
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (item->objectName() == name) {
                if (item->isVisible())
                    return item;
                if (!hidden)
                    hidden = item;
            }
            pending += item->childItems();
        }
        return hidden;
    }

    QQuickWindow* m_window;
    QString m_path;
    QFileSystemWatcher m_watcher;
};
