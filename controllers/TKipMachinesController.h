#pragma once
#include <optional>
#include <string>

#include "controllers/ControllerPort.h"
#include "controllers/TErgoController.h"

// The KIP Machines treadmill and cycle ergometer: short ASCII frames
// ";<node><command>[4 digits]<2-digit checksum>:" addressed to a node id,
// each answered by a frame of the same length whose content is not examined.
class TKipMachinesController : public TErgoController {
public:
    // Opens the port at 4800 baud; throws when it cannot be set up.
    explicit TKipMachinesController(const std::string& port);

    bool check() override;
    // Reads the node id setting, then sends "GO".
    bool start() override;
    bool stop() override;
    bool apply() override;
    // "speed" (V), "incline" (E) or "workload" (N).
    bool setParam(const char* name, double value) override;

    // The frame of a command for a node, with the value digits of V, E and N.
    static std::string buildFrame(char node, const std::string& command,
                                  std::optional<int> value = std::nullopt);
    // The two checksum digits of the frame text after the leading ";".
    static std::string checksum(const std::string& body);

private:
    bool send(const std::string& command, std::optional<int> value = std::nullopt);

    ControllerPort port_;
    std::string nodeId_ = "2";
};
