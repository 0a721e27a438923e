// The DEFLATE block decoder for method 8 entries.
#pragma once

void InflateEntry();
