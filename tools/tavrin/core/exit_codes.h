// The exit statuses of every tavrin command, one set for the whole tool.
#pragma once

namespace tavrin_tool {

// Every input was answered (every record written, for download and get).
inline constexpr int kExitOk = 0;
// An input was refused, a file could not be read, the output could not be
// written, or a record could not be downloaded.
inline constexpr int kExitBadInput = 1;
// The command line itself is wrong: an unknown command or option, a missing
// or malformed value.
inline constexpr int kExitUsage = 2;
// Ended by a signal it catches (download and get: SIGINT 130, SIGTERM 143),
// as shells report a command killed by that signal.
inline constexpr int ExitForSignal(int signal) {
    return 128 + signal;
}

}  // namespace tavrin_tool
