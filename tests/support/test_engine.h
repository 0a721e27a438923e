// The engine the tests drive: one instance of the test program, started and finalised by each
// test's fixture as the tool and the launcher do with their own.
#pragma once
#include "sfxeng/engine_state.h"

extern EngineState Engine;
