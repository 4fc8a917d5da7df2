// SPDX-License-Identifier: BSD-2-Clause
// The tuned encode: the frame driver of encode_frame with rate-distortion optimised levels,
// block classes and quantisers, for the same capacity.
#pragma once

#include <cstdint>

#include "encoder/encode_frame.h"
#include "encoder/rdo_quant.h"

namespace zok {

// The same contract as encode_frame: never more than call.capacity bytes (at least
// minimum_capacity), an ordinary frame for every decoder.
int32_t encode_frame_tuned(const encode_call& call, const rdo_settings& settings);

}  // namespace zok
