#pragma once
#include "acquisition/SourceByteQueue.h"

// The serial unit source's queue of output frames.
class TCOMSourceBuffer : public SourceByteQueue {};
