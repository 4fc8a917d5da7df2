/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * zok.h - the ZOK intra-frame 4:2:2 codec: the two entry points and their call records.
 *
 * ZOK compresses single 8-bit 4:2:2 pictures of 21 fixed sizes (160x120 to 1920x1080) into
 * self-contained frames and decodes them back at full size, half width, quarter size or one
 * field at quarter size. There are no handles and no state between calls: each call takes one
 * record that the caller owns and fills, works in its own stack memory and keeps no pointer
 * after it returns. Any number of calls may run at once on different records.
 *
 * The entry points trust their caller: neither checks pointers, strides or frame contents.
 * Frames from untrusted sources go through zok_check_frame below first (from C), or through
 * the checked C++ layer in zok.hpp.
 */
/* A plain-C header kept in its own layout (four-space records, indented preprocessor lines). */
/* clang-format off */
#ifndef ZOK_H
#define ZOK_H

#include <stddef.h>
#include <stdint.h>

/* The library's version. The build takes its project version from these three lines, so the
 * installed package, the shared library's name and this header always agree. */
#define ZOK_VERSION_MAJOR 1
#define ZOK_VERSION_MINOR 0
#define ZOK_VERSION_PATCH 0
/* One number for comparisons: 10000 x major + 100 x minor + patch (1.0.0 is 10000). */
#define ZOK_VERSION (ZOK_VERSION_MAJOR * 10000 + ZOK_VERSION_MINOR * 100 + ZOK_VERSION_PATCH)

#if defined(_WIN32)
#  if defined(ZOK_BUILDING_SHARED)
#    define ZOK_API __declspec(dllexport)
#  else
#    define ZOK_API
#  endif
#else
#  define ZOK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Decode flag word (zok_decode_param.flags); bits not listed are ignored. ---- */

/* Report byte_count, info_code, width, height and quality; decode nothing. */
#define ZOK_DECODE_QUERY 0x40000000u
/* Either bit: one eighth of the width and height (a DC thumbnail when decoding). */
#define ZOK_DECODE_EIGHTH_A 0x00800000u
#define ZOK_DECODE_EIGHTH_B 0x00400000u
#define ZOK_DECODE_EIGHTH (ZOK_DECODE_EIGHTH_A | ZOK_DECODE_EIGHTH_B)
/* Half width: 8 pixels per macroblock column. */
#define ZOK_DECODE_HALF_WIDTH 0x00100000u
/* With ZOK_DECODE_HALF_WIDTH: half height as well (quarter size). Alone it has no effect. */
#define ZOK_DECODE_HALF_HEIGHT 0x00200000u
/* Quarter size: both of the above. */
#define ZOK_DECODE_QUARTER (ZOK_DECODE_HALF_WIDTH | ZOK_DECODE_HALF_HEIGHT)
/* With ZOK_DECODE_QUARTER: rebuild one field only. */
#define ZOK_DECODE_SINGLE_FIELD 0x02000000u
/* With ZOK_DECODE_SINGLE_FIELD: set takes the first field (even lines), clear the second. */
#define ZOK_DECODE_FIRST_FIELD 0x01000000u

/* Slice-range selector: a 4-bit value in bits 16..19 naming the slices a call decodes. */
#define ZOK_DECODE_SLICE_RANGE_MASK 0x000F0000u
#define ZOK_DECODE_SLICE_RANGE_SHIFT 16
#define ZOK_SLICES_ALL 0            /* every slice (so do 1 and 8..15) */
#define ZOK_SLICES_FIRST_HALF 2     /* slices 0 .. S/2 - 1 */
#define ZOK_SLICES_SECOND_HALF 3    /* slices S/2 .. S - 1 */
#define ZOK_SLICES_FIRST_QUARTER 4  /* slices 0 .. S/4 - 1 */
#define ZOK_SLICES_SECOND_QUARTER 5 /* slices S/4 .. S/2 - 1 */
#define ZOK_SLICES_THIRD_QUARTER 6  /* slices S/2 .. 3S/4 - 1 */
#define ZOK_SLICES_FOURTH_QUARTER 7 /* slices 3S/4 .. S - 1 */
/* The flag bits that select slice range r (one of the values above). */
#define ZOK_DECODE_SLICES(r) (((uint32_t)(r) & 0xFu) << ZOK_DECODE_SLICE_RANGE_SHIFT)

/* ---- Encode flag word (zok_encode_param.flags); only this bit is read. ---- */

/* Code every macroblock as a frame macroblock (never with field DCT). */
#define ZOK_ENCODE_FRAME_DCT_ONLY 0x08000000u

/* ---- Pixel layouts (pixel_layout 0..9); bytes per pixel in brackets. ---- */

#define ZOK_LAYOUT_YUY2 0             /* [2] Y0 Cb Y1 Cr, 8-bit packed 4:2:2 */
#define ZOK_LAYOUT_BGRX_601_STUDIO 1  /* [4] B G R x, BT.601, RGB in the luma range 16..235 */
#define ZOK_LAYOUT_BGR_601_STUDIO 2   /* [3] B G R, BT.601, luma range */
#define ZOK_LAYOUT_BGRX_601_FULL 3    /* [4] B G R x, BT.601, full range 0..255 */
#define ZOK_LAYOUT_BGR_601_FULL 4     /* [3] B G R, BT.601, full range */
#define ZOK_LAYOUT_BGRX_709_STUDIO 5  /* [4] B G R x, BT.709, luma range */
#define ZOK_LAYOUT_BGR_709_STUDIO 6   /* [3] B G R, BT.709, luma range */
#define ZOK_LAYOUT_BGRX_709_FULL 7    /* [4] B G R x, BT.709, full range */
#define ZOK_LAYOUT_BGR_709_FULL 8     /* [3] B G R, BT.709, full range */
#define ZOK_LAYOUT_YUV422_10BIT 9     /* [4] Y0 Cb Y1 Cr as 16-bit little-endian words, 10 bits */
#define ZOK_LAYOUT_COUNT 10
/* In the 4-byte BGRx layouts the decoder stores R again as the fourth byte (not alpha); the
 * encoder ignores that byte. */

/* The frame format has 21 picture sizes; a frame is at most this long. */
#define ZOK_MAX_FRAME_BYTES 16777215
/* Stack that one call needs, for hosts that run calls on small-stack threads (bytes, rounded
 * up; the encode figure includes the per-group analysis records). */
#define ZOK_DECODE_STACK_BYTES 4096
#define ZOK_ENCODE_STACK_BYTES 90112

/*
 * Caller-supplied pixel functions. Set pixel_layout to the address of a cell (a variable of
 * the pointer type below) that holds the function's address; the cell is read once per call.
 *
 * A writer stores one decoded macroblock: rows (1..16) rows of width (16 or 8) pixels, row r at
 * destination + r * stride. source is the macroblock's sample area, 16 rows 32 bytes apart:
 * bytes 0-15 luma, 16-23 Cr, 24-31 Cb (at reduced sizes only the first half of each is valid).
 *
 * A reader fetches one macroblock of 16 pixels by rows (1..16) rows, row r at
 * source + r * stride, into destination: 16 rows of 32 int16_t, values 0-15 luma, 16-23 Cr,
 * 24-31 Cb, each the 8-bit sample minus 128 and limited to -127..126. width is always 16.
 */
typedef void (*zok_pixel_writer)(void *destination, int32_t stride, const uint8_t *source,
                                 int32_t width, int32_t rows);
typedef void (*zok_pixel_reader)(const void *source, int32_t stride, int16_t *destination,
                                 int32_t width, int32_t rows);

/*
 * The decode record. With 32-bit pointers its fields lie at offsets 0, 4, ..., 40 (44 bytes);
 * with 64-bit pointers the address fields and pixel_layout widen and later offsets move.
 */
typedef struct zok_decode_param {
    uint32_t flags;          /* in: ZOK_DECODE_* bits and the slice-range selector */
    void *picture;           /* in: top-left pixel of the output picture; unused by a query */
    int32_t stride;          /* in: bytes from one picture row to the next; < 0 for bottom-up */
    int32_t bytes_per_pixel; /* in: steps from one macroblock column to the next (2,4,3,4,3,
                                4,3,4,3,4 for layouts 0..9) */
    uintptr_t pixel_layout;  /* in: 0..9 a built-in ZOK_LAYOUT_*; otherwise the address of a
                                cell holding a zok_pixel_writer */
    const void *frame;       /* in: the ZOK frame */
    int32_t byte_count;      /* out (query): length of the frame in bytes */
    int32_t info_code;       /* out (query): always 2 */
    int32_t width;           /* out (query): width of the picture a decode with these flags
                                produces */
    int32_t height;          /* out (query): its height */
    int32_t quality;         /* out (query): quantiser index of the first macroblock plus 4 */
} zok_decode_param;

/*
 * The encode record. With 32-bit pointers its fields lie at offsets 0, 4, ..., 44 (48 bytes).
 */
typedef struct zok_encode_param {
    uint32_t flags;           /* in: ZOK_ENCODE_FRAME_DCT_ONLY or 0 */
    const void *picture;      /* in: top-left pixel of the source picture */
    int32_t stride;           /* in: bytes from one source row to the next; < 0 for bottom-up */
    int32_t bytes_per_pixel;  /* in: steps from one macroblock column to the next */
    uintptr_t pixel_layout;   /* in: 0..9 a built-in ZOK_LAYOUT_*; otherwise the address of a
                                 cell holding a zok_pixel_reader */
    void *destination;        /* in: receives the frame; null asks only for the format id */
    int32_t capacity;         /* in: bytes available at destination, the rate budget; at
                                 least zok_minimum_capacity(width, height) (else the call
                                 returns 0 and writes nothing) */
    int32_t reserved0;        /* not read */
    int32_t reserved1;        /* not read */
    int32_t width;            /* in: picture width in pixels */
    int32_t height;           /* in: picture height in pixels */
    int32_t quality;          /* in: 4..19, finest quantiser index + 4; larger means 19,
                                 smaller means 4 */
} zok_encode_param;

/*
 * Decodes one frame into the caller's picture, or with ZOK_DECODE_QUERY only reports the
 * frame's size, length and first quantiser. Reads each input field once and only the frame
 * bytes it needs; a query reads the header, the slice table and one byte of slice 0. Frame
 * ids other than 1..21 are decoded as 160x120. Returns 0.
 */
ZOK_API int32_t zok_decode(zok_decode_param *param);

/*
 * Encodes one picture into destination, aiming at capacity bytes and never writing past
 * destination + capacity. Returns the frame length in bytes; with a null destination the
 * format id (1..21) of width x height; 0 for an unsupported size or a capacity below the
 * minimum (nothing is written then). Never writes into the record.
 */
ZOK_API int32_t zok_encode(zok_encode_param *param);

/*
 * The 21 picture sizes, in format id order: X(format_id, width, height, slices) for each.
 * Define X and write ZOK_FORMATS(X) to make a table, a switch or a list of your own.
 */
#define ZOK_FORMAT_COUNT 21
#define ZOK_FORMATS(X)                                                                       \
    X(1, 720, 480, 8) X(2, 720, 486, 8) X(3, 720, 576, 8) X(4, 960, 720, 12)                 \
    X(5, 1280, 720, 16) X(6, 1280, 1080, 16) X(7, 1440, 1080, 16) X(8, 1920, 1080, 20)       \
    X(9, 640, 480, 8) X(10, 320, 240, 8) X(11, 160, 120, 8) X(12, 800, 600, 8)               \
    X(13, 352, 480, 8) X(14, 352, 240, 8) X(15, 352, 288, 8) X(16, 176, 144, 8)              \
    X(17, 1280, 1024, 16) X(18, 1280, 960, 16) X(19, 1024, 768, 16) X(20, 704, 480, 8)       \
    X(21, 704, 576, 8)

/* The header and slice table of a frame with this many slices: 3 x slices + 8 bytes. */
#define ZOK_HEADER_BYTES(slices) (3 * (slices) + 8)
/* Macroblocks of a width x height picture: width / 16 columns, the rows rounded up. */
#define ZOK_MACROBLOCKS(width, height) (((width) / 16) * (((height) + 15) / 16))
/* The smallest capacity zok_encode accepts for a picture size, a constant expression: the
 * header and 16 bytes per macroblock. A frame always fits in it; one byte less and zok_encode
 * returns 0 and writes nothing. Meaningful only for the 21 sizes (see zok_minimum_capacity). */
#define ZOK_MINIMUM_CAPACITY(width, height, slices) \
    (ZOK_HEADER_BYTES(slices) + 16 * ZOK_MACROBLOCKS(width, height))

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#  define ZOK_INLINE static inline
#elif defined(__GNUC__)
#  define ZOK_INLINE static __inline__
#else
#  define ZOK_INLINE static
#endif

/* The format id (1..21) of a picture size, 0 when the size is not one of the 21; the same
 * answer as zok_encode with a null destination, without calling the library. */
ZOK_INLINE int32_t zok_format_id(int32_t width, int32_t height) {
#define ZOK_FORMAT_ID_CASE_(id, w, h, s) if (width == (w) && height == (h)) return (id);
    ZOK_FORMATS(ZOK_FORMAT_ID_CASE_)
#undef ZOK_FORMAT_ID_CASE_
    return 0;
}

/* The minimum capacity of a picture size, 0 when the size is not one of the 21. */
ZOK_INLINE int32_t zok_minimum_capacity(int32_t width, int32_t height) {
#define ZOK_MINIMUM_CASE_(id, w, h, s) \
    if (width == (w) && height == (h)) return ZOK_MINIMUM_CAPACITY(w, h, s);
    ZOK_FORMATS(ZOK_MINIMUM_CASE_)
#undef ZOK_MINIMUM_CASE_
    return 0;
}

/* The size of format id 1..21 into *width and *height; returns 0 for any other id (and
 * leaves both alone), else 1. */
ZOK_INLINE int zok_format_size(int32_t format_id, int32_t *width, int32_t *height) {
#define ZOK_FORMAT_SIZE_CASE_(id, w, h, s) \
    if (format_id == (id)) { *width = (w); *height = (h); return 1; }
    ZOK_FORMATS(ZOK_FORMAT_SIZE_CASE_)
#undef ZOK_FORMAT_SIZE_CASE_
    return 0;
}

/*
 * Why zok_check_frame refused a frame (0: the frame may be given to zok_decode). The same
 * checks, in the same order, as zok::probe in zok.hpp, whose zok::error values these equal.
 */
#define ZOK_FRAME_OK 0
#define ZOK_FRAME_TOO_SHORT 1       /* shorter than its header and slice table */
#define ZOK_FRAME_BAD_MAGIC 2       /* does not start with "ZOK" */
#define ZOK_FRAME_UNKNOWN_FORMAT 3  /* byte 3 is not a format id 1..21 */
#define ZOK_FRAME_BAD_SLICE_TABLE 4 /* entry 0 is not the header size, entries decrease, or one
                                       is odd */
#define ZOK_FRAME_TRUNCATED 5       /* the slice table says the frame is longer than the
                                       available bytes */

/*
 * Checks the first available bytes at frame before a zok_decode: the magic, the format id, and
 * a slice table whose entry 0 is the header size, whose entries are even and do not decrease,
 * and whose last entry (the frame's length) lies within available. Reads nothing outside
 * frame .. frame + available - 1. Returns a ZOK_FRAME_* code; on ZOK_FRAME_OK it stores the
 * frame's length in *frame_bytes (when not null), which may be less than available.
 */
ZOK_INLINE int zok_check_frame(const void *frame, size_t available, int32_t *frame_bytes) {
    const uint8_t *bytes = (const uint8_t *)frame;
    int32_t slices = 0, previous, s;
    if (available < 4) return ZOK_FRAME_TOO_SHORT;
    if (bytes[0] != 'Z' || bytes[1] != 'O' || bytes[2] != 'K') return ZOK_FRAME_BAD_MAGIC;
#define ZOK_CHECK_SLICES_CASE_(id, w, h, n) if (bytes[3] == (id)) slices = (n);
    ZOK_FORMATS(ZOK_CHECK_SLICES_CASE_)
#undef ZOK_CHECK_SLICES_CASE_
    if (slices == 0) return ZOK_FRAME_UNKNOWN_FORMAT;
    if (available < (size_t)ZOK_HEADER_BYTES(slices)) return ZOK_FRAME_TOO_SHORT;
    previous = ZOK_HEADER_BYTES(slices);
    for (s = 0; s <= slices; ++s) {
        const uint8_t *p = bytes + 4 + 3 * s;
        const int32_t entry = (int32_t)((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]);
        if (s == 0 ? entry != ZOK_HEADER_BYTES(slices) : entry < previous)
            return ZOK_FRAME_BAD_SLICE_TABLE;
        if (entry % 2 != 0) return ZOK_FRAME_BAD_SLICE_TABLE;
        previous = entry;
    }
    if ((size_t)previous > available) return ZOK_FRAME_TRUNCATED;
    if (frame_bytes != NULL) *frame_bytes = previous;
    return ZOK_FRAME_OK;
}

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The record layouts are part of the interface: pin them for both pointer widths. */
#if defined(__cplusplus)
#  define ZOK_STATIC_ASSERT(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define ZOK_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#ifdef ZOK_STATIC_ASSERT
#  if UINTPTR_MAX == 0xFFFFFFFFu
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, picture) == 4, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, stride) == 8, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, bytes_per_pixel) == 12, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, pixel_layout) == 16, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, frame) == 20, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, byte_count) == 24, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, info_code) == 28, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, width) == 32, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, height) == 36, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, quality) == 40, "decode record layout");
ZOK_STATIC_ASSERT(sizeof(zok_decode_param) == 44, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, picture) == 4, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, stride) == 8, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, bytes_per_pixel) == 12, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, pixel_layout) == 16, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, destination) == 20, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, capacity) == 24, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, reserved0) == 28, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, reserved1) == 32, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, width) == 36, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, height) == 40, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, quality) == 44, "encode record layout");
ZOK_STATIC_ASSERT(sizeof(zok_encode_param) == 48, "encode record layout");
#  elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, picture) == 8, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, stride) == 16, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, bytes_per_pixel) == 20, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, pixel_layout) == 24, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, frame) == 32, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, byte_count) == 40, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, info_code) == 44, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, width) == 48, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, height) == 52, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_decode_param, quality) == 56, "decode record layout");
ZOK_STATIC_ASSERT(sizeof(zok_decode_param) == 64, "decode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, picture) == 8, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, stride) == 16, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, bytes_per_pixel) == 20, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, pixel_layout) == 24, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, destination) == 32, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, capacity) == 40, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, reserved0) == 44, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, reserved1) == 48, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, width) == 52, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, height) == 56, "encode record layout");
ZOK_STATIC_ASSERT(offsetof(zok_encode_param, quality) == 60, "encode record layout");
ZOK_STATIC_ASSERT(sizeof(zok_encode_param) == 64, "encode record layout");
#  endif
#endif

/* clang-format on */
#endif /* ZOK_H */
