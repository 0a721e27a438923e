// The tests' engine instance (test_engine.h).
#include "tests/support/test_engine.h"

EngineState Engine;
