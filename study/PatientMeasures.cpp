#include "study/PatientMeasures.h"

#include "platform/CNumber.h"

bool isPatientWeight(double kilograms)
{
    return kilograms >= minimumWeightKilograms && kilograms <= maximumWeightKilograms;
}

bool isPatientHeight(double metres)
{
    return metres >= minimumHeightMetres && metres <= maximumHeightMetres;
}

bool readPatientWeight(std::string_view text, double& kilograms)
{
    double value = 0.0;
    if (!readDecimalText(text, value) || !isPatientWeight(value))
        return false;
    kilograms = value;
    return true;
}

bool readPatientHeight(std::string_view text, double& metres)
{
    double value = 0.0;
    if (!readDecimalText(text, value) || !isPatientHeight(value))
        return false;
    metres = value;
    return true;
}
