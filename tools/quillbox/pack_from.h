// `quillbox pack --from ARCHIVE`: a package made from an existing ZIP archive, its entries
// copied as they are.
#pragma once

// Whether the pack arguments ask for --from (before any "--").
bool PackFromRequested(int argc, char** argv);
// The pack command with --from; takes the arguments after "pack" and returns the exit code.
int RunPackFromCommand(int argc, char** argv);
