#pragma once

#include <QList>
#include <QObject>
#include <QString>

// What the views are handed of a model they may only show: a read-only object
// per record, with the record's property names, no setters and no operations.
// Each is a child of its record, made on first use, so a record has one and it
// goes with the record; it changes nothing of it (the cast only makes it the owner).
namespace ReadOnlyView {

template <typename View, typename Record> View* of(const Record* record)
{
    if (!record)
        return nullptr;
    if (View* view = record->template findChild<View*>(QString(), Qt::FindDirectChildrenOnly))
        return view;
    return new View(record, const_cast<Record*>(record));
}

template <typename View, typename Record> QList<View*> of(const QList<const Record*>& records)
{
    QList<View*> views;
    views.reserve(records.size());
    for (const Record* record : records)
        views.append(of<View>(record));
    return views;
}

} // namespace ReadOnlyView
