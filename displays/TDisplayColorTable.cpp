/*
 * Keeps colour entries as name/text pairs in insertion order, beside a separate list of the
 * constructor's defaults. Lookups scan linearly and take the first match; getColor falls back from
 * a numeric entry to the default, then to black.
 */
#include "displays/TDisplayColorTable.h"

TDisplayColorTable::TDisplayColorTable(
    std::initializer_list<std::pair<const char*, TColor>> initial)
{
    // Each initial colour goes into both lists, so later setColorCode calls never lose the
    // default.
    for (const auto& [name, color] : initial) {
        entries.emplace_back(QString::fromUtf8(name), QString::number(color));
        defaults.emplace_back(QString::fromUtf8(name), color);
    }
}

void TDisplayColorTable::setColorCode(const QString& name, TColor color)
{
    // Only the first entry of a name is updated; clNoColor leaves it present but empty, so
    // getColor then uses the default.
    QString value = color == clNoColor ? QString() : QString::number(color);
    for (auto& entry : entries) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    entries.emplace_back(name, value);
}

bool TDisplayColorTable::hasEntry(const QString& name) const
{
    for (const auto& entry : entries)
        if (entry.first == name)
            return true;
    return false;
}

QString TDisplayColorTable::getValue(const QString& name) const
{
    for (const auto& entry : entries)
        if (entry.first == name)
            return entry.second;
    return QString();
}

bool TDisplayColorTable::findColor(const QString& name, TColor& color) const
{
    for (const auto& entry : entries) {
        if (entry.first != name)
            continue;
        bool ok = false;
        // Trimmed and read in base 10, so " 255 " gives 255; an empty or non-numeric value returns
        // false without trying any later entry of the same name.
        int value = entry.second.trimmed().toInt(&ok, 10);
        if (!ok)
            return false;
        color = value;
        return true;
    }
    return false;
}

TColor TDisplayColorTable::getColor(const QString& name) const
{
    TColor color = 0;
    if (findColor(name, color))
        return color;
    return getDefault(name);
}

TColor TDisplayColorTable::getDefault(const QString& name) const
{
    for (const auto& entry : defaults)
        if (entry.first == name)
            return entry.second;
    return 0;
}

QStringList TDisplayColorTable::lines() const
{
    QStringList out;
    for (const auto& entry : entries)
        out << entry.first + QLatin1Char('=') + entry.second;
    return out;
}
