#pragma once
#include <QString>
#include <QStringList>

// A person's name as the windows show it, from its parts in the order given
// (surname and name, or name and surname): each part trimmed, the empty ones
// left out, one space between the others; empty when every part is. A
// patient recorded without a first name reads "Pérez", never " Pérez".
QString personName(const QStringList& parts);
