/*
 * Creates the controllers by id, holds the type and model fields they share, and converts
 * parameter values between units. createController matches the id without regard to case and
 * builds the concrete driver on the port; most driver constructors talk to the device at once and
 * can throw. It sets the type and, for InbraSport, the model, then hands the caller a raw pointer.
 * The caller returns that pointer through freeController. The id and port tables are
 * null-terminated, so callers can walk them without a count.
 */
#include "controllers/TErgoController.h"

#include <memory>
#include <string>
#include <strings.h>

#include "controllers/DriverValues.h"
#include "controllers/TChallengerStressTrakController.h"
#include "controllers/TInbraSportController.h"
#include "controllers/TKipMachinesController.h"
#include "controllers/TParkerTreadmillController.h"
#include "controllers/TTestController.h"
#include "controllers/TTrackmasterTreadmillController.h"
#include "platform/TextError.h"

// The id before each slash is what createController matches. The text after it is shown to the
// operator.
const char* const TErgoController::controllerNames[] = {
    "trackmasterTreadmill/Cinta TrackMaster Treadmill",
    "inbraSportTreadmillClassic/Cinta InbraSport Classic",
    "inbraSportTreadmillATL/Cinta InbraSport ATL",
    "inbraSportTreadmillSuperATL/Cinta InbraSport Super ATL",
    "parkerTreadmill/Cinta Parker Treadmill",
    "kipMachinesTreadmill/Cinta KIP Machines",
    "kipMachinesErgometer/Cicloergometro KIP Machines",
    "challengerStressTrak/Cinta Challenger StressTrak",
    "testController/Controlador de prueba",
    nullptr,
};

const char* const TErgoController::controllerPorts[] = {
    "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", nullptr,
};

namespace {

bool sameText(const char* a, const char* b)
{
    // A null a never matches. Every b here is a literal.
    return a != nullptr && ::strcasecmp(a, b) == 0;
}

std::unique_ptr<TErgoController> makeInbraSport(const std::string& port, int type, int model)
{
    auto controller = std::make_unique<TInbraSportController>(port);
    controller->setType(type);
    // Model 0 leaves the default in place. A nonzero model makes TInbraSportController scale speed
    // by 15 instead of 10.
    if (model != 0)
        controller->setModel(model);
    return controller;
}

} // namespace

TErgoController::~TErgoController() = default;

int TErgoController::getType() const
{
    return type;
}

void TErgoController::setType(int value)
{
    type = value;
}

void TErgoController::setModel(int value)
{
    model = value;
}

TErgoController* TErgoController::createController(const char* id, const char* port)
{
    // A null port is passed on as an empty name.
    const std::string portName = port != nullptr ? port : "";
    // The controller stays owned here until release, so a constructor that throws leaks nothing.
    // After release the caller owns the pointer.
    std::unique_ptr<TErgoController> controller;
    if (sameText(id, "trackmasterTreadmill")) {
        controller = std::make_unique<TTrackmasterTreadmillController>(portName);
        controller->setType(0);
    } else if (sameText(id, "parkerTreadmill")) {
        controller = std::make_unique<TParkerTreadmillController>(portName);
        controller->setType(0);
    } else if (sameText(id, "kipMachinesTreadmill")) {
        controller = std::make_unique<TKipMachinesController>(portName);
        controller->setType(0);
    } else if (sameText(id, "kipMachinesErgometer")) {
        controller = std::make_unique<TKipMachinesController>(portName);
        controller->setType(1);
    } else if (sameText(id, "inbraSportTreadmillClassic") || sameText(id, "inbraSportTreadmillATL")) {
        // Classic and ATL share model 1, and Super ATL is model 2.
        controller = makeInbraSport(portName, 0, 1);
    } else if (sameText(id, "inbraSportTreadmillSuperATL")) {
        controller = makeInbraSport(portName, 0, 2);
    } else if (sameText(id, "inbraSportCicloErgometer")) {
        controller = makeInbraSport(portName, 1, 0);
    } else if (sameText(id, "challengerStressTrak")) {
        controller = std::make_unique<TChallengerStressTrakController>(portName);
        controller->setType(0);
    } else if (sameText(id, "testController")) {
        // TTestController sets its own type 0 in its constructor.
        controller = std::make_unique<TTestController>();
    } else {
        throw TextError("TErgoController::createController : El controlador especificado es inválido");
    }
    return controller.release();
}

void TErgoController::freeController(TErgoController* controller)
{
    delete controller;
}

// Example: a workload of 100 watts asked for in kgm/min returns 600. A null or unknown parameter
// or unit throws, because sameText never matches null.
double TErgoController::convertFromDefaultUnits(const char* parameter, double value, const char* unit)
{
    if (sameText(parameter, "speed")) {
        if (sameText(unit, "km/h"))
            return value;
        if (sameText(unit, "mph"))
            return value * kMilesPerKilometre;
        throw TextError("TErgoProtocolStage::convertFromDefaultUnits : unidad no reconocida para el parámetro 'speed'");
    }
    if (sameText(parameter, "incline")) {
        if (sameText(unit, "%"))
            return value;
        throw TextError("TErgoProtocolStage::convertFromDefaultUnits : unidad no reconocida para el parámetro 'incline'");
    }
    if (sameText(parameter, "workload")) {
        if (sameText(unit, "watts"))
            return value;
        if (sameText(unit, "kgm/min"))
            return value * 6;
        throw TextError("TErgoProtocolStage::convertFromDefaultUnits : unidad no reconocida para el parámetro 'watts'");
    }
    throw TextError("TErgoProtocolStage::convertFromDefaultUnits : parámetro no reconocido");
}
