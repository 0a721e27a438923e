// Why list, test or extract could not do what was asked, in the tool's own words: the
// engine answers with a status code, and the tool looks at the file itself to say what it
// is instead of a package (a folder, a dangling link, a ZIP archive, a ZIP64 archive, the
// launcher alone) and adds the system's reason where the system gave one.
#pragma once
#include <string>

#include "sfxeng/engine.h"

// Before the engine opens path: why it is no file to open (missing, a dangling link, a
// folder, a pipe or device, which could block the open), or "".
std::string NotAFileProblem(const std::string& path);

// After OpenPackage failed on path in engine e (its status and message tell how): one line
// without the command's prefix.
std::string OpenProblem(const std::string& path, const EngineState& e);

// After a run over the entries ended on status, with entry the entry it ended on (as
// shown; empty when the run ended between entries) and storedName its UTF-8 name.
std::string RunProblem(EngineStatus status, const std::string& package, const std::string& entry,
                       const std::string& storedName);
