// Linked into a test build of vellox: its copies take the named
// temporary file, as on a file system without unnamed files.
#include "file_ops.h"

namespace {

[[maybe_unused]] const bool forced = (output_temp = temp_kind::named, true);

} // namespace
