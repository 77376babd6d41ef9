#pragma once
#include <string>

// One module that writes to the trace, and whether its entries are kept.
struct ConfiguracionModulo {
    std::string name;
    bool enabled = true;
};
