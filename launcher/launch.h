// The launcher's main routine: private directory, package, question, extraction, launch, the
// waits, the clean-up, and the exit codes of the launcher's own outcomes.
#pragma once
#include <stdint.h>

// The package's exit code where the launcher itself decides it; otherwise the package ends
// with the launched program's own code. Every box has a code of its own, and none is 0.
constexpr uint32_t ExitCannotOpen = 2;            // "The package structure is damaged"
constexpr uint32_t ExitCannotUnpack = 3;          // "Cannot unpack the package!"
constexpr uint32_t ExitNoAssociatedProgram = 4;   // "Cannot find the associated program!"
constexpr uint32_t ExitCannotStart = 5;           // "Cannot start the program!"
constexpr uint32_t ExitTemporaryDirectory = 6;    // "Cannot get temp file name", "... directory"
constexpr uint32_t ExitCancelled = 1223;          // ERROR_CANCELLED: the answer No, or elevation refused

// Runs the whole sequence with the launcher's own engine; returns the package's exit code.
uint32_t RunLaunchSequence();
