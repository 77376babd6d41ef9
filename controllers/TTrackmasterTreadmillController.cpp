/*
 * Accepts model digits 1 to 3 and turns km/h into rounded tenths of a mile per hour, kept between
 * 10 and 100.
 */
#include "controllers/TTrackmasterTreadmillController.h"

#include <algorithm>

#include "controllers/DriverValues.h"

TTrackmasterTreadmillController::TTrackmasterTreadmillController(const std::string& port)
    : TByteCommandTreadmill(port)
{
    identify();
}

bool TTrackmasterTreadmillController::acceptsModel(char digit) const
{
    return digit == '1' || digit == '2' || digit == '3';
}

int TTrackmasterTreadmillController::speedValue(double kmh) const
{
    // Adding 0.5 rounds to the nearest tenth. The zero speed that start sends is raised to 10.
    return std::clamp(truncToInt(kmh * 10 * kMilesPerKilometre + 0.5), 10, 100);
}
