#pragma once
#include <string>

#include "controllers/TByteCommandTreadmill.h"

// The TrackMaster treadmill: models 1 to 3, speeds from 1.0 to 10.0 mph.
class TTrackmasterTreadmillController : public TByteCommandTreadmill {
public:
    // Opens the port at 4800 baud and identifies the treadmill; throws when
    // either fails.
    explicit TTrackmasterTreadmillController(const std::string& port);

protected:
    bool acceptsModel(char digit) const override;
    int speedValue(double kmh) const override;
};
