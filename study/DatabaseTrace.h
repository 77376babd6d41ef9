#pragma once
#include <string>

#include "trace/Traza.h"

// A line of the database's trace.
inline void traceDatabase(const std::string& text)
{
    Traza::getInstance()->printText(0, "TVclErgoDatabase : " + text);
}
