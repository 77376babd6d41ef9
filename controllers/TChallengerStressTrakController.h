#pragma once
#include <string>

#include "controllers/TByteCommandTreadmill.h"

// The Challenger StressTrak treadmill: the TrackMaster protocol, model 1 only,
// speeds capped at 10.0 mph with no lower bound.
class TChallengerStressTrakController : public TByteCommandTreadmill {
public:
    // Opens the port at 4800 baud and identifies the treadmill; throws when
    // either fails.
    explicit TChallengerStressTrakController(const std::string& port);

protected:
    bool acceptsModel(char digit) const override;
    int speedValue(double kmh) const override;
};
