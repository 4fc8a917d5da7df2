// The frame encode driver (not built yet: writes nothing).
#include "encoder/encode_frame.h"

namespace zok {
int32_t encode_frame(const encode_call&) { return 0; }
}  // namespace zok
