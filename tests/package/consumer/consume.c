/* SPDX-License-Identifier: BSD-2-Clause */
/* A C program built against an installed ZOK: it calls both entry points through the public
 * header alone and exits 0 when each gives the expected result. */
#include <stdint.h>
#include <stdio.h>
#include <zok.h>

#if defined(ZOK_PACKAGE_VERSION_MAJOR) && (ZOK_VERSION_MAJOR != ZOK_PACKAGE_VERSION_MAJOR || \
                                           ZOK_VERSION_MINOR != ZOK_PACKAGE_VERSION_MINOR || \
                                           ZOK_VERSION_PATCH != ZOK_PACKAGE_VERSION_PATCH)
#error "the installed zok.h and the installed CMake package give different versions"
#endif

/* The minimum capacity is a constant expression: a frame buffer of static size. */
static uint8_t smallest_160x120[ZOK_MINIMUM_CAPACITY(160, 120, 8)];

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

  /* The helpers of the header agree with the entry point, and a mid-grey 160x120 picture
   * encodes into the smallest destination the library accepts, and not into one byte less. */
  failures += check("format id of 720x486", zok_format_id(720, 486), 2);
  failures += check("minimum capacity of 160x120", zok_minimum_capacity(160, 120),
                    (int32_t)sizeof smallest_160x120);
  {
    static uint8_t grey[160 * 120 * 2];
    size_t i;
    for (i = 0; i < sizeof grey; ++i) grey[i] = (uint8_t)(i % 2 ? 128 : 60 + i % 97);
    e.picture = grey;
    e.stride = 160 * 2;
    e.bytes_per_pixel = 2;
    e.pixel_layout = ZOK_LAYOUT_YUY2;
    e.width = 160;
    e.height = 120;
    e.quality = 4;
    e.destination = smallest_160x120;
    e.capacity = (int32_t)sizeof smallest_160x120 - 1;
    failures += check("encode one byte below the minimum", zok_encode(&e), 0);
    e.capacity = (int32_t)sizeof smallest_160x120;
    if (zok_encode(&e) <= 0) failures += check("encode at the minimum", 0, 1);
  }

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
