/*
 * Checks weights and heights against the patient bounds, reads stored text within them, and gives
 * the body-mass index only when both read.
 */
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

namespace {

bool readWithin(std::string_view text, bool (*within)(double), double& out)
{
    double value = 0.0;
    // The output is written only after both the reading and the bound check succeed, so a refused
    // text leaves it unchanged.
    if (!readDecimalText(text, value) || !within(value))
        return false;
    out = value;
    return true;
}

}  // namespace

bool readPatientWeight(std::string_view text, double& kilograms)
{
    return readWithin(text, isPatientWeight, kilograms);
}

bool readPatientHeight(std::string_view text, double& metres)
{
    return readWithin(text, isPatientHeight, metres);
}

std::optional<double> bodyMassIndex(std::string_view weight, std::string_view height)
{
    double kg = 0, metres = 0;
    // For example 70 kg and 1.75 m give 70 / 3.0625, about 22.9.
    if (!readPatientWeight(weight, kg) || !readPatientHeight(height, metres))
        return std::nullopt;
    // Within a patient's bounds the index is always a finite number.
    return kg / (metres * metres);
}
