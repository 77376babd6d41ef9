#pragma once
#include <exception>
#include <string>

#include "analysis/TBeatClass.h"
#include "analysis/TBeatClassification.h"
#include "tools/qrseval/MemoryBeatClassification.h"

// The basic type labels are process-wide; they are the colour-table names.
inline void ensureTypeLabels()
{
    static const char* const labels[] = {"Normal", "Ventricular", "Fusion", "Supra ventricular", "Indeterminado"};
    for (int code = 0; code < 5; ++code) {
        const char* current = nullptr;
        try {
            current = TBeatClassification::getBasicTypeLabel(code);
        } catch (const std::exception&) {
            // Not assigned yet in this process.
        }
        if (!current || std::string(current) != labels[code])
            TBeatClassification::setBasicTypeLabel(code, labels[code]);
    }
}
