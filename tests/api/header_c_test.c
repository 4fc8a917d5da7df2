/* SPDX-License-Identifier: BSD-2-Clause */
/* The public header compiles alone as C, and its records and helpers are usable from C. The
 * functions here are called from c_helpers_test.cpp, which checks what they return against
 * the library's own tables and entry points. */
#include "zok.h"

/* The macros give constant expressions: usable as an array bound and in static checks. */
typedef char zok_c_minimum_of_1080[ZOK_MINIMUM_CAPACITY(1920, 1080, 20)];
_Static_assert(sizeof(zok_c_minimum_of_1080) == 68 + 16 * 120 * 68, "1920x1080 minimum");
_Static_assert(ZOK_VERSION ==
                   ZOK_VERSION_MAJOR * 10000 + ZOK_VERSION_MINOR * 100 + ZOK_VERSION_PATCH,
               "combined version number");
_Static_assert(ZOK_MINIMUM_CAPACITY(160, 120, 8) == 32 + 16 * 80, "160x120 minimum");

int zok_header_c_probe(void);
int zok_header_c_probe(void) {
  zok_encode_param e = {0};
  e.width = 720;
  e.height = 486;
  return zok_encode(&e);
}

/* The C view of the format list: one row per format id, as the X list gives it. */
typedef struct zok_c_format_row {
  int32_t format_id, width, height, slices, minimum_capacity;
} zok_c_format_row;

int zok_c_format_rows(zok_c_format_row *rows, int count);
int zok_c_format_rows(zok_c_format_row *rows, int count) {
  int n = 0;
#define ROW(id, w, h, s)                                      \
  if (n < count) {                                            \
    rows[n].format_id = (id);                                 \
    rows[n].width = (w);                                      \
    rows[n].height = (h);                                     \
    rows[n].slices = (s);                                     \
    rows[n].minimum_capacity = ZOK_MINIMUM_CAPACITY(w, h, s); \
  }                                                           \
  ++n;
  ZOK_FORMATS(ROW)
#undef ROW
  return n;
}

/* The inline functions, for any size or id the C++ side asks about. */
int32_t zok_c_format_id(int32_t width, int32_t height);
int32_t zok_c_format_id(int32_t width, int32_t height) { return zok_format_id(width, height); }
int32_t zok_c_minimum_capacity(int32_t width, int32_t height);
int32_t zok_c_minimum_capacity(int32_t width, int32_t height) {
  return zok_minimum_capacity(width, height);
}
int zok_c_format_size(int32_t format_id, int32_t *width, int32_t *height);
int zok_c_format_size(int32_t format_id, int32_t *width, int32_t *height) {
  return zok_format_size(format_id, width, height);
}
int32_t zok_c_version(void);
int32_t zok_c_version(void) { return ZOK_VERSION; }

/* The frame check, compiled as C. */
int zok_c_check_frame(const void *frame, size_t available, int32_t *frame_bytes);
int zok_c_check_frame(const void *frame, size_t available, int32_t *frame_bytes) {
  return zok_check_frame(frame, available, frame_bytes);
}
