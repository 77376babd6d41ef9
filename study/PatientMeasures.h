#pragma once
#include <optional>
#include <string_view>

// A patient's weight and height as the study keeps them: the text typed in
// the study-data dialog (either decimal separator), in kilograms and metres.
// Whatever reads them (the dialog, the body-mass index, the METs of an
// ergometer stage) takes only values a patient can have, so that a stray
// "0,00000001" or an old height in centimetres gives no result rather than
// an absurd one.

// No patient is taller: the dialog takes a height above it for centimetres
// (up to a hundred times it) or refuses it.
inline constexpr double maximumHeightMetres = 3.0;
// Nor shorter.
inline constexpr double minimumHeightMetres = 0.2;
// No patient weighs less or more.
inline constexpr double minimumWeightKilograms = 1.0;
inline constexpr double maximumWeightKilograms = 700.0;

bool isPatientWeight(double kilograms);
bool isPatientHeight(double metres);

// The stored text read as a decimal number within those bounds; false (and
// the value left alone) for anything else.
bool readPatientWeight(std::string_view text, double& kilograms);
bool readPatientHeight(std::string_view text, double& metres);

// The body-mass index (kg/m²) of a stored or typed weight and height;
// nothing when either is not a weight or height a patient can have.
std::optional<double> bodyMassIndex(std::string_view weight, std::string_view height);
