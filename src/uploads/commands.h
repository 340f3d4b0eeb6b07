// Upload command bodies.
#pragma once

#include "bridge/command.h"

namespace zamrel {

CommandResult open_upload_file(CommandContext& ctx);
CommandResult close_upload_file(CommandContext& ctx);
CommandResult upload_chunk_from_handle(CommandContext& ctx);
CommandResult upload_chunk_to_url(CommandContext& ctx);
CommandResult pause_upload(CommandContext& ctx);
CommandResult pause_all_uploads(CommandContext& ctx);
CommandResult start_upload_transfer(CommandContext& ctx);
CommandResult abort_upload(CommandContext& ctx);
CommandResult validate_file_for_upload(CommandContext& ctx);

}  // namespace zamrel
