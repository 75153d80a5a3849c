/*
 * Test helpers for checking a form's layout: one finds a grid layout by object name, and two
 * report where an item, or the grid's first spacer, sits in that grid as a FormLayoutPlace. Tests
 * compare these places with ==. When nothing matches, the default place is kept, with row -1 and
 * zero spans.
 */
#include "FormLayoutPlace.h"

#include <QGridLayout>
#include <QLayoutItem>
#include <QSpacerItem>
#include <QWidget>

QDebug operator<<(QDebug debug, const FormLayoutPlace& place)
{
    // The saver puts back the stream's spacing when it goes out of scope, so nospace() affects
    // only this one place.
    QDebugStateSaver saver(debug);
    debug.nospace() << "(row " << place.row << ", column " << place.column << ", "
                    << place.rowSpan << "x" << place.columnSpan << ")";
    return debug;
}

QGridLayout* FindGridLayout(const QWidget* root, const QByteArray& layoutName)
{
    // Root's own layout is tried before the recursive search of root's children.
    if (auto* own = qobject_cast<QGridLayout*>(root->layout())) {
        if (own->objectName() == QLatin1String(layoutName)) {
            return own;
        }
    }
    return root->findChild<QGridLayout*>(QString::fromLatin1(layoutName));
}

namespace {

// Reads the row, column and spans of the layout item at index into a place.
FormLayoutPlace PlaceAt(const QGridLayout* grid, int index)
{
    FormLayoutPlace place;
    grid->getItemPosition(index, &place.row, &place.column, &place.rowSpan, &place.columnSpan);
    return place;
}

} // namespace

FormLayoutPlace PlaceInGrid(const QGridLayout* grid, const QObject* item)
{
    // The first item whose widget or nested layout is item gives the place; later duplicates are
    // never reached.
    for (int i = 0; i < grid->count(); ++i) {
        QLayoutItem* entry = grid->itemAt(i);
        if (entry->widget() == item || entry->layout() == item) {
            return PlaceAt(grid, i);
        }
    }
    return FormLayoutPlace();
}

QSpacerItem* FirstSpacerInGrid(const QGridLayout* grid, FormLayoutPlace* place)
{
    // Only spacer items answer spacerItem() with a non-null pointer. *place is written only on a
    // hit, so with no spacer it keeps the caller's value.
    for (int i = 0; i < grid->count(); ++i) {
        if (QSpacerItem* spacer = grid->itemAt(i)->spacerItem()) {
            *place = PlaceAt(grid, i);
            return spacer;
        }
    }
    return nullptr;
}
