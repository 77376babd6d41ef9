/*
 * Holds stage parameters in default units (km/h, %, watts) and converts them on every get and set
 * through one shared routine. Only speed, incline and workload are known. An unknown name or unit
 * throws TextError naming the public conversion that was called. A parameter never set reads as
 * 0.0 with no conversion, so its units are not checked.
 */
#include "study/TErgoProtocolStage.h"

#include <algorithm>

#include "platform/TextError.h"

namespace {

// One international mile in kilometres. Both directions use it, so a speed
// edited in mph reads back unchanged.
constexpr double KM_PER_MILE = 1.609344;
// Watts to kgm/min.
constexpr double KGM_PER_MIN_PER_WATT = 6.0;

// Lowers ASCII letters only, whatever the locale.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares without case. The final check rejects a prefix, so "spe" does not match "speed".
bool sameText(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return i == a.size() && b[i] == '\0';
}

enum class Conversion { FROM_DEFAULT, TO_DEFAULT };

double convert(const std::string& name, double value, const std::string& units, Conversion direction)
{
    const std::string op = direction == Conversion::FROM_DEFAULT
                               ? "TErgoProtocolStage::convertFromDefaultUnits"
                               : "TErgoProtocolStage::convertToDefaultUnits";
    auto refused = [&](const char* parameter) {
        return TextError(op + " : unidad no reconocida para el parámetro '" + parameter + "'");
    };
    bool toDefault = direction == Conversion::TO_DEFAULT;
    if (sameText(name, "speed")) {
        if (sameText(units, "km/h"))
            return value;
        if (sameText(units, "mph"))
            return toDefault ? value * KM_PER_MILE : value / KM_PER_MILE;
        throw refused("speed");
    }
    if (sameText(name, "incline")) {
        if (sameText(units, "%"))
            return value;
        throw refused("incline");
    }
    if (sameText(name, "workload")) {
        if (sameText(units, "watts"))
            return value;
        if (sameText(units, "kgm/min"))
            return toDefault ? value / KGM_PER_MIN_PER_WATT : value * KGM_PER_MIN_PER_WATT;
        throw refused("watts");
    }
    throw TextError(op + " : parámetro no reconocido");
}

} // namespace

bool TErgoProtocolStage::CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    // Orders by ASCII-lowered characters, so "Speed" and "speed" compare equal.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

double TErgoProtocolStage::getParameter(const std::string& name, const std::string& units) const
{
    auto it = parameters.find(name);
    if (it == parameters.end())
        return 0.0;
    return convertFromDefaultUnits(name, it->second, units);
}

void TErgoProtocolStage::setParameter(const std::string& name, double value, const std::string& units)
{
    // try_emplace inserts 0.0 only for a new name and keeps an existing entry. If the conversion
    // then throws, a new name is left holding 0.0.
    double& stored = parameters.try_emplace(name, 0.0).first->second;
    stored = convertToDefaultUnits(name, value, units);
}

std::string TErgoProtocolStage::getDefaultUnits(const std::string& name)
{
    if (sameText(name, "speed"))
        return "km/h";
    if (sameText(name, "incline"))
        return "%";
    if (sameText(name, "workload"))
        return "watts";
    // Accepts the same three names as the conversions, matched without case.
    throw TextError("TErgoProtocolStage::getDefaultUnits : parámetro no reconocido");
}

double TErgoProtocolStage::convertFromDefaultUnits(const std::string& name, double value, const std::string& units)
{
    return convert(name, value, units, Conversion::FROM_DEFAULT);
}

double TErgoProtocolStage::convertToDefaultUnits(const std::string& name, double value, const std::string& units)
{
    return convert(name, value, units, Conversion::TO_DEFAULT);
}
