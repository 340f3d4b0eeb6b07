// Upload command bodies.
#pragma once

#include "bridge/command.h"

namespace zamrel {

// upload-files.cpp: file handles and the pre-upload check
CommandResult open_upload_file(CommandContext& ctx);
CommandResult close_upload_file(CommandContext& ctx);
CommandResult validate_file_for_upload(CommandContext& ctx);

// chunk-upload.cpp: one chunk PUT, from an open handle or to a presigned address
CommandResult upload_chunk_from_handle(CommandContext& ctx);
CommandResult upload_chunk_to_url(CommandContext& ctx);

// upload-pause.cpp: pausing and resuming
CommandResult pause_upload(CommandContext& ctx);
CommandResult pause_all_uploads(CommandContext& ctx);
CommandResult start_upload_transfer(CommandContext& ctx);

// upload-abort.cpp: abandoning a chunked-upload session at the web service
CommandResult abort_upload(CommandContext& ctx);

}  // namespace zamrel
