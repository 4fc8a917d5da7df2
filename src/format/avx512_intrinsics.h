// SPDX-License-Identifier: BSD-2-Clause
// The 512-bit intrinsics, for the files built with AVX-512 (every subsystem's *_avx512.cpp and
// the headers they share).
//
// GCC 12's 512-bit intrinsics start their unused merge operand from an undefined value that
// its own -Wuninitialized then reports at every use; nothing in these files reads such a
// value, so the two warnings are off from here to the end of the file that includes this.
#pragma once

#include <immintrin.h>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
