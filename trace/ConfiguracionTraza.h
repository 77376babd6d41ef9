#pragma once
#include <cstdint>
#include <string>

// The trace files' settings: where they go, how they are named and how many
// days they are kept.
struct ConfiguracionTraza {
    std::string path;       // trace folder, with or without a trailing separator
    std::string prefix;     // first part of every file name
    std::string extension;  // file extension, without the point
    std::int32_t daysKept = 0;  // older files are deleted when the logger is configured
};
