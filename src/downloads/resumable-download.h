// The single-stream engine: one GET that continues the partial file from its end, streams the
// body into it with progress events, and promotes it onto the target when the size is right.
#pragma once

#include "downloads/download-frame.h"

namespace zamrel {

CommandResult run_resumable_engine(const EngineInput& input);

}  // namespace zamrel
