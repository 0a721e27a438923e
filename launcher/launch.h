// The launcher's main routine: private directory, package, question, extraction, launch, the
// two waits and the clean-up.
#pragma once

// Runs once between EngineStartup and EngineFinalise. Every failure ends in a message box;
// the routine always returns (the program then exits with 0).
void RunLaunchSequence();
