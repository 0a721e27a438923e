// One piece of a file's deflate stream: a file is compressed as pieces of a fixed size on
// several threads at once, and the pieces, each ended on a byte boundary and only the last
// marked final, laid end to end are one deflate stream. Knows nothing of files or packages.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

// The plain bytes of one piece. Fixed, never derived from the number of threads, so that a
// package is the same byte for byte whatever that number; large enough that the 5 bytes of
// each piece's end and the restart of its codes cost little (under 0.01% at level 9).
constexpr uint64_t DeflatePieceSize = uint64_t{1} << 20;
// What zlib primes a piece with: the 32 KB that come before it, deflate's whole window.
constexpr size_t DeflateWindowSize = 32768;

// The strongest zlib level and the strongest level of all: 10 to 12 are libdeflate's.
constexpr int ZlibMaxLevel = 9;
constexpr int DeflateMaxLevel = 12;
// Whether this build has libdeflate for the levels above 9 (the Windows build has not).
bool StrongLevelsAvailable();

// Raw deflate of size bytes at data with zlib at level 0..9. window holds the windowSize
// (at most 32 KB) bytes just before data in the file, so that the piece may refer back into
// them. A piece that is not the last ends with an empty stored block (zlib's sync flush);
// the last ends the stream. Throws std::runtime_error when zlib fails.
std::string DeflatePiece(const char* window, size_t windowSize, const char* data, size_t size, int level,
                         bool last);

// The same with libdeflate at level 10..12 (its 10 to 12). libdeflate cannot be primed, so
// the piece refers to nothing before it; its final block is made a plain one and a sync
// marker appended when the piece is not the last.
std::string DeflatePieceStrong(const char* data, size_t size, int level, bool last);
