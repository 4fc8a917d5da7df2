// SPDX-License-Identifier: BSD-2-Clause
/* zok_tune.h - this project's tuned encode, beside the two exported entry points.
 *
 * zok_encode_tuned is not exported from the shared library: it lives in the static library
 * (libzok.a), which the zok tool, the GStreamer plugin and the Python module link. With
 * ZOK_TUNE_DEFAULT it is zok_encode itself; with ZOK_TUNE_QUALITY it spends the same capacity
 * for more fidelity by choosing each block's class differently: luma blocks take the finest
 * class the code's range allows, and chroma blocks the one of their finest two of least
 * rate-distortion cost (squared error weighted by plane, plus a lambda set by the macroblock's
 * quantiser, larger for chroma at the two finest quantisers). The quantisers, the levels and
 * the rate control are the default encoder's; it takes somewhat longer. Its frames are
 * ordinary ZOK frames: every decoder reads them. */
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
