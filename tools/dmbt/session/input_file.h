// Every file a run reads comes in here, whatever option names it: the plan,
// the .reg file, the channel file. One place decides what an input file may
// be (a regular file, opened without waiting on a FIFO, no larger than its
// kind needs), so that /dev/zero or a pipe nobody writes to is refused the
// same way whichever option it was given to.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/dmbt/report/output_file.h"

namespace dmbt {

// Reads the whole of `path`, at most `max_bytes` of it. Throws UsageError
// naming the option and the file ("--plan: /dev/zero: not a regular file")
// for a file that is missing, unreadable, not a regular file or too large.
std::string ReadInputFile(const std::string& option, const std::string& path, size_t max_bytes);

struct SessionOptions;
// RefuseOneFileTwice (output_file.h) over `files` and the input files the
// common options name (--plan, --registry): a run never writes over what it
// reads.
void RefuseOneFileTwice(const SessionOptions& options, std::vector<NamedFile> files);

}  // namespace dmbt
