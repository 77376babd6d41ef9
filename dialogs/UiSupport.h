#pragma once
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QString>
#include <QTreeWidget>

#include "trace/Traza.h"

// Small helpers that every window of the program shares.

// Writes the trace line of a user action before it acts, under trace module 1:
// "Click en fStudyData.Aceptar". Pass the prefix "Click " where the window's
// own lines are written without "en".
inline void traceClick(const QString& unit, const QString& control, const char* prefix = "Click en ")
{
    Traza::getInstance()->printText(1, std::string(prefix) + unit.toStdString() + "." + control.toStdString());
}

// Shows the hourglass cursor for the life of the guard, however the long
// operation it covers ends.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// An up or down arrow typed in a search box moves to the list it filters,
// onto its first row. True when the event was the box's arrow (taken).
inline bool searchArrowIntoList(QObject* watched, QEvent* event, QLineEdit* search, QTreeWidget* list)
{
    if (watched != search || event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Down && key != Qt::Key_Up)
        return false;
    list->setFocus();
    if (list->topLevelItemCount() > 0)
        list->setCurrentItem(list->topLevelItem(0));
    return true;
}
