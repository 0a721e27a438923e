// `quillbox pack --from ARCHIVE`: a package made from an existing ZIP archive, its entries
// copied as they are.
#pragma once
#include "tools/quillbox/pack_options.h"

// The pack command with --from, its options read and checked; returns the exit code.
int RunPackFromCommand(const TPackOptions& options);
