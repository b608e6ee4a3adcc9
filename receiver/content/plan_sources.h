// Where the unit takes each multiplex's transport stream from when nobody
// hands it a SourceMaker: the file the multiplex names in `source`, played in a
// loop (file_source.h), or else the built-in stream (generated_source.h).
//
// Files are opened when their multiplex first decodes and kept while the
// unit lives. A plan's files are checked before a unit is made (the built-in
// plan's are made by the build and looked at when first played), so a file
// fails here only when it went bad in between: the multiplex then carries its
// built-in stream, and stderr says so once for that file.
#pragma once

#include "receiver/content/transport_source.h"

namespace receiver {

SourceMaker PlanSources();

}  // namespace receiver
