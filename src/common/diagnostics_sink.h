#pragma once

#include <functional>
#include <string_view>

namespace tarnbell {

// Where the core's own diagnostic lines go (a package reader's "ruvizuz:<status>\r\n", a file that
// cannot be opened): the core never writes to standard output itself. The windowless mode
// connects a sink to its console; the window drops them. Each call carries one complete line,
// terminator included, and may come from any thread that uses the object the sink was given to.
// An empty sink drops the text.
using DiagnosticsSink = std::function<void(std::string_view text)>;

}  // namespace tarnbell
