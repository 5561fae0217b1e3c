#pragma once

#include "common/unique_fd.h"

namespace tarnbell {

// A new, empty, readable and writable file that has no name in any folder, so nothing is left
// behind whatever becomes of the process (a crash, a kill): made with O_TMPFILE in $TMPDIR (when
// set and absolute) else /tmp; where the file system has no O_TMPFILE, an exclusive file made
// there and unlinked at once. Never in the working directory. Invalid when neither works, errno
// telling why.
UniqueFd OpenUnnamedTemporaryFile();

}  // namespace tarnbell
