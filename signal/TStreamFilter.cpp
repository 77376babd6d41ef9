/*
 * Stores the signals a stream filter reads and appends to, and its start.
 */
#include "signal/TStreamFilter.h"

TStreamFilter::~TStreamFilter() = default;

void TStreamFilter::setSource(TSignal* signal, int start)
{
    source = signal;
    position = start;
}

void TStreamFilter::setTarget(TSignal* signal)
{
    target = signal;
}
