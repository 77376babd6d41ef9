#pragma once
#include "acquisition/SourceByteQueue.h"

// The simulated source's queue of output frames.
class TSimRealTimeSourceDoubleBuffer : public SourceByteQueue {};
