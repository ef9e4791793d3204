// A runnable 32-bit Windows program laid out the way Delphi lays out code, whose own string
// literals hold the four texts that the infection test looks for: a tool that installs components
// or rebuilds the run-time library looks like this, and is not infected.
#pragma once

#include "samples/sample_image.h"

// The program's bytes. It exits 0 when its routines and literals are intact; cleaned holds the
// bytes the neutralisation leaves (from the "uses Windows" literal up to the routine that calls
// the second routine zeroed, that call five no-operation bytes), after which it crashes or
// exits nonzero.
Bytes MakeDelphiProgram(Bytes* cleaned);
