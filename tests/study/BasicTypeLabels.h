#pragma once
#include "analysis/TBeatClassification.h"
#include "platform/TextError.h"

// The process-wide basic type labels every classification needs, assigned
// once for the whole test program.
inline void assignBasicTypeLabels()
{
    try {
        TBeatClassification::getBasicTypeLabel(0);
    } catch (const TextError&) {
        const char* labels[] = {"Normal", "Ventricular", "Fusión", "Supraventricular", "Desconocido"};
        for (int code = 0; code < 5; ++code)
            TBeatClassification::setBasicTypeLabel(code, labels[code]);
    }
}
