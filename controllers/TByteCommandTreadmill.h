#pragma once
#include <string>

#include "controllers/ControllerPort.h"
#include "controllers/TErgoController.h"

// The one-byte command protocol that the TrackMaster and the Challenger
// StressTrak share: each command is answered by its code plus 0x10, speeds
// travel in tenths of a mile per hour and inclines in tenths of a percent, both
// as four decimal digits. The two differ in the model digits they accept and in
// the lower bound of the speed value.
class TByteCommandTreadmill : public TErgoController {
public:
    bool check() override;
    bool start() override;
    bool stop() override;
    bool apply() override;
    bool setParam(const char* name, double value) override;

protected:
    explicit TByteCommandTreadmill(const std::string& port);

    // Runs check and throws when the device does not answer as expected; the
    // concrete constructor calls it, once the model rules are in place.
    void identify();

    virtual bool acceptsModel(char digit) const = 0;
    // Tenths of a mile per hour for a speed in km/h.
    virtual int speedValue(double kmh) const = 0;

private:
    ControllerPort port_;
};
