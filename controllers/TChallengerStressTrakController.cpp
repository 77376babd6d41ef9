/*
 * Accepts only model digit 1 and turns km/h into rounded tenths of a mile per hour, capped at 100
 * with no lower bound.
 */
#include "controllers/TChallengerStressTrakController.h"

#include <algorithm>

#include "controllers/DriverValues.h"

TChallengerStressTrakController::TChallengerStressTrakController(const std::string& port)
    : TByteCommandTreadmill(port)
{
    identify();
}

bool TChallengerStressTrakController::acceptsModel(char digit) const
{
    return digit == '1';
}

int TChallengerStressTrakController::speedValue(double kmh) const
{
    return std::min(truncToInt(kmh * 10 * kMilesPerKilometre + 0.5), 100);
}
