// The DEFLATE block decoder for method 8 entries.
#pragma once

struct EngineState;

// Decodes the current entry's DEFLATE stream through the output window; true when the stream
// ended with its final block, false on bad data, a status, or a package that ends first.
bool InflateEntry(EngineState& e);
