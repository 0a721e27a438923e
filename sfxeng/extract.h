// Internals of the extraction run, shared with the entry writer and its tests.
#pragma once
#include <stdint.h>

void ExtractRange(int32_t first, int32_t last);
void FillInputAt(int32_t offset);
void WriteEntry();
