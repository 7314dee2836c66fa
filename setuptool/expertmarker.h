// Build-time setting: the access marker of the hidden expert mode. A marker file named on the
// command line switches the mode on when each of these bytes stands at its position (counted
// from 0, within the file's first 16 bytes).
#pragma once

#include <cstddef>

struct ExpertMarkerByte {
  size_t position;
  unsigned char value;
};

constexpr ExpertMarkerByte kExpertMarker[3] = {{3, 'T'}, {8, 'v'}, {14, '#'}};

static_assert(kExpertMarker[0].position < 16 && kExpertMarker[1].position < 16 && kExpertMarker[2].position < 16,
              "the marker lies within the first 16 bytes");
