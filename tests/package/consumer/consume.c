/* A C program built against an installed ZOK: it calls both entry points through the public
 * header alone and exits 0 when each gives the expected result. */
#include <stdint.h>
#include <stdio.h>
#include <zok.h>

static int check(const char* what, int32_t got, int32_t want) {
  if (got == want) return 0;
  fprintf(stderr, "%s: got %d, want %d\n", what, (int)got, (int)want);
  return 1;
}

int main(void) {
  int failures = 0;

  /* Without a destination the encoder only names the format of the size. */
  zok_encode_param e = {0};
  e.width = 720;
  e.height = 486;
  failures += check("encode 720x486 without destination", zok_encode(&e), 2);
  e.height = 487;
  failures += check("encode 720x487 without destination", zok_encode(&e), 0);

  /* A 160x120 frame: "ZOK", format 11, nine slice offsets, a padding byte, then slices of
   * two bytes each; the first slice byte starts with quant_index 5. */
  uint8_t frame[48] = {'Z', 'O', 'K', 11};
  for (int s = 0; s <= 8; ++s) {
    const int offset = 32 + 2 * s;
    frame[4 + 3 * s + 2] = (uint8_t)offset;
  }
  frame[32] = 0x50;
  zok_decode_param d = {0};
  d.flags = ZOK_DECODE_QUERY;
  d.frame = frame;
  failures += check("decode result", zok_decode(&d), 0);
  failures += check("query byte_count", d.byte_count, 48);
  failures += check("query info_code", d.info_code, 2);
  failures += check("query width", d.width, 160);
  failures += check("query height", d.height, 120);
  failures += check("query quality", d.quality, 9);

  if (failures == 0) printf("zok consumer: both entry points answer\n");
  return failures == 0 ? 0 : 1;
}
