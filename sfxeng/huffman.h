// Huffman decoding tables: one- and two-level tables from code-length lists, and the fixed
// codes built once at start-up and restored before every fixed block.
#pragma once

void BuildCodeLengthTable();
void BuildLiteralTable();
void BuildDistanceTable();
void BuildFixedTables();
void RestoreFixedTables();
