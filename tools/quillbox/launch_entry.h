// The launcher's verdict on a package's launch entry, for `list` and `test`: a package the
// launcher would refuse as damaged must not look sound to the tool.
#pragma once

struct EngineState;
#include <string>

// The text the launcher shows for a damaged package; the tool prints it with the reason.
extern const char LaunchDamagedMessage[];

// After a successful OpenPackage: true when the launch index names a file entry whose path
// the engine would write inside the private folder; otherwise false, with the reason.
bool LaunchEntryIsSound(const EngineState& e, std::string& reason);
