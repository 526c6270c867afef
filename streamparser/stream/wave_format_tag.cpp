/*
 * A stateless switch maps each listed format tag to its codec number; tags 176 and 384 share one
 * result.
 */
#include "streamparser/stream/wave_format_tag.h"

u32 MapWaveFormatTag(u32 tag) {
  switch (tag) {
    case 1:  // PCM
      return 16;
    case 2:  // Microsoft ADPCM
      return 13;
    case 7:  // mu-law
      return 10;
    case 20:  // G.723
      return 25;
    case 64:  // G.721
      return 11;
    case 68:
      return 8;
    case 176:
    case 384:
      return 26;
    case 16897:
      return 15;
    default:
      return 0;
  }
}
