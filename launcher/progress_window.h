// The progress window of a long extraction: nothing during the first second, then a small
// window captioned with the package's title, with a line "Unpacking TITLE… N%" above a bar
// of the bytes done against the total, and a Cancel button. It lives inside its progress
// step, which pumps its messages: called on the launcher's own thread at its engine's refills
// and while that thread waits for the helper engines (extract_team.h); there is no thread and
// no timer of its own.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

struct EngineState;

// The uncompressed size of every entry of the open package: the count that the run's
// BytesProcessed reaches at its end (skipped entries count as done).
uint64_t EntriesTotalSize(const EngineState& e);

// Starts the clock of one run; shows nothing yet. title is the caption and names the package
// in the line (it must stay valid until the end). Call right before ExtractEntries, which
// resets the engines' byte counts.
void ProgressWindowBegin(const WCHAR* title, uint64_t totalBytes);

// The run's progress step, with the bytes done so far (the engines' BytesProcessed, summed:
// a 32-bit count that may wrap), called at the engines' refills, at most every 200 ms each.
// Once more than a second has passed since ProgressWindowBegin it shows the window, then
// moves the bar and handles the window's messages. False from the moment the user cancels:
// the Cancel button, Escape or Enter, or the close box. When the window cannot be made the
// run goes on without one.
bool ProgressWindowStep(uint32_t bytesDone);

// Destroys the window, if one was shown. Later steps show nothing until the next Begin.
void ProgressWindowEnd();
