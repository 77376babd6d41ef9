/*
 * Looks kernels up by label with a linear scan of the table compiled in below; find gives null
 * when no label matches.
 */
#include "signal/FirKernelCatalogue.h"

namespace
{
#include "signal/FirKernelTables.inc"
}

const FirKernelCatalogue::Kernel* FirKernelCatalogue::find(std::string_view label)
{
    for (const Kernel& kernel : kKernels)
        if (label == kernel.label)
            return &kernel;
    return nullptr;
}

std::span<const FirKernelCatalogue::Kernel> FirKernelCatalogue::kernels()
{
    return kKernels;
}
