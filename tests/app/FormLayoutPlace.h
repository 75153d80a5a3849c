#pragma once

#include <QByteArray>
#include <QDebug>

class QGridLayout;
class QObject;
class QSpacerItem;
class QWidget;

// Where a widget or a nested layout sits in a grid layout of a form: row and
// column with their spans, or row -1 when the layout does not hold it.
struct FormLayoutPlace
{
    int row = -1;
    int column = -1;
    int rowSpan = 0;
    int columnSpan = 0;

    friend bool operator==(const FormLayoutPlace& a, const FormLayoutPlace& b)
    {
        return a.row == b.row && a.column == b.column && a.rowSpan == b.rowSpan
            && a.columnSpan == b.columnSpan;
    }
};

QDebug operator<<(QDebug debug, const FormLayoutPlace& place);

// The grid layout of the given object name below root (root's own layout included).
QGridLayout* FindGridLayout(const QWidget* root, const QByteArray& layoutName);
// The place of item (a widget or a layout) in the grid.
FormLayoutPlace PlaceInGrid(const QGridLayout* grid, const QObject* item);
// The first spacer item of the grid with its place.
QSpacerItem* FirstSpacerInGrid(const QGridLayout* grid, FormLayoutPlace* place);
