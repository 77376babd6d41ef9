#pragma once
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>
#include <vector>

#include "displays/DisplayTypes.h"

// The named colours of a display: lines "name=value", the value a decimal
// colour (0x00BBGGRR) or empty. The defaults a control starts with are kept,
// so an entry that holds no number draws in the control's default colour.
class TDisplayColorTable {
public:
    TDisplayColorTable() = default;
    TDisplayColorTable(std::initializer_list<std::pair<const char*, TColor>> defaults);

    // -1 stores an empty value; a new name is appended.
    void setColorCode(const QString& name, TColor color);
    bool hasEntry(const QString& name) const;
    QString getValue(const QString& name) const;
    // True when the entry exists and holds a number.
    bool findColor(const QString& name, TColor& color) const;
    // The entry's colour, else the default for the name, else black.
    TColor getColor(const QString& name) const;
    TColor getDefault(const QString& name) const;
    QStringList lines() const;

private:
    std::vector<std::pair<QString, QString>> entries;
    std::vector<std::pair<QString, TColor>> defaults;
};
