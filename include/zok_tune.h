// SPDX-License-Identifier: BSD-2-Clause
/* zok_tune.h - this project's tuned encode, beside the two exported entry points.
 *
 * zok_encode_tuned is not exported from the shared library: it lives in the static library
 * (libzok.a), which the zok tool, the GStreamer plugin and the Python module link. With
 * ZOK_TUNE_DEFAULT it is zok_encode itself; with ZOK_TUNE_QUALITY it spends the same capacity
 * for more fidelity (levels, quantisers and block classes chosen by rate-distortion cost) and
 * takes a few times longer. Its frames are ordinary ZOK frames: every decoder reads them. */
#ifndef ZOK_TUNE_H
#define ZOK_TUNE_H

#include "zok.h"

#ifdef __cplusplus
extern "C" {
#endif

enum zok_tune {
  ZOK_TUNE_DEFAULT = 0, /* the frames of zok_encode */
  ZOK_TUNE_QUALITY = 1  /* rate-distortion optimised: more PSNR at the same bytes */
};

/* The record and result of zok_encode; `tune` one of enum zok_tune (any other value is taken
 * as ZOK_TUNE_DEFAULT). Never writes past param->capacity bytes. */
int32_t zok_encode_tuned(zok_encode_param *param, int32_t tune);

#ifdef __cplusplus
}
#endif

#endif
