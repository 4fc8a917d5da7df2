// SPDX-License-Identifier: BSD-2-Clause
// The tool's Matroska support: the reader and the writer of the zok_matroska library.
#pragma once

#include "matroska/common.h"
#include "matroska/reader.h"
#include "matroska/writer.h"
