// SIGINT and SIGTERM caught, for commands that must finish their answer when
// stopped (download and get write their summary, with "interrupted").
#pragma once

namespace tavrin_tool {

// From now on SIGINT and SIGTERM are only noted, and SIGPIPE is ignored: a
// closed standard output becomes a failed write (EPIPE), said and exit 1.
void CatchInterrupts();

// The signal caught (SIGINT or SIGTERM), 0 when none.
int InterruptSignal();

}  // namespace tavrin_tool
