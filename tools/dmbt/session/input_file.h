// Every file a run reads comes in here, whatever option names it: the plan,
// the .reg file, the channel file. One place decides what an input file may
// be (a regular file, opened without waiting on a FIFO, no larger than its
// kind needs), so that /dev/zero or a pipe nobody writes to is refused the
// same way whichever option it was given to.
#pragma once

#include <cstddef>
#include <string>

namespace dmbt {

// Reads the whole of `path`, at most `max_bytes` of it. Throws UsageError
// naming the option and the file ("--plan: /dev/zero: not a regular file")
// for a file that is missing, unreadable, not a regular file or too large.
std::string ReadInputFile(const std::string& option, const std::string& path, size_t max_bytes);

}  // namespace dmbt
