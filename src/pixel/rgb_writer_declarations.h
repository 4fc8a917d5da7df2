// SPDX-License-Identifier: BSD-2-Clause
// The eight RGB writers of a variant, declared in the namespace that includes this file
// (writers.h includes it once per variant; no include guard for that reason).
void write_bgrx_601_studio(ZOK_WRITER_ARGS);
void write_bgr_601_studio(ZOK_WRITER_ARGS);
void write_bgrx_601_full(ZOK_WRITER_ARGS);
void write_bgr_601_full(ZOK_WRITER_ARGS);
void write_bgrx_709_studio(ZOK_WRITER_ARGS);
void write_bgr_709_studio(ZOK_WRITER_ARGS);
void write_bgrx_709_full(ZOK_WRITER_ARGS);
void write_bgr_709_full(ZOK_WRITER_ARGS);
