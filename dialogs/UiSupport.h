#pragma once
#include <QApplication>
#include <QCursor>
#include <QString>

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
