// The names of the entries as the package directory is read (package.cpp): decoding each
// stored name to UTF-8, and the check that no two entries would be one file.
#pragma once
#include <stdint.h>

struct EngineState;

// The UTF-8 form of the stored name raw[0..rawLength) into e.Package.DecodedName: the bytes
// themselves behind flag bit 11, the Unicode Path field's name when unicodePath is set (the
// caller has checked it and put it there), else the name code page's reading of the bytes.
// False when bit 11 is set and the bytes are no UTF-8, or the code page cannot read them.
bool DecodeEntryName(EngineState& e, const char* raw, int32_t rawLength, uint16_t flags, bool unicodePath);
// 0 when every entry has a file of its own; else the failure's result (status 1). Two names
// meet when they are the same after '/' and '\\' are one separator, repeated separators and
// "." components are dropped, and each UTF-16 unit is upper-cased as the file system does.
int32_t CheckOneFilePerEntry(EngineState& e);
