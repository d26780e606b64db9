// The tool's output contract, in the words of --help and the man page.
#pragma once

namespace tavrin_tool {

// Holds two fixed texts that state what the tool prints and how it exits. Adjacent literals are
// joined into one string, so each line carries its own "\n", and leaving one out would run two
// lines of the help together. Nothing ties the words to the code: the statuses 0, 1 and 2 repeat
// kExitOk, kExitBadInput and kExitUsage, and the null url and body repeat what WriteRequestRefusal
// writes. A change of behaviour there needs the matching change here. The column breaks are spaces
// typed by hand, so edits must keep the alignment.
inline constexpr const char* kOutputContract =
    "Output:\n"
    "  json (default)  One JSON document whose shape does not depend on the number of inputs: commands\n"
    "                  that answer each input (key, object, fetch-compatible) print an array with one\n"
    "                  value per input, even for one input or none; request builders print\n"
    "                  {\"url\": ..., \"body\": ...} (the body as a JSON string); decode prints one object\n"
    "                  of arrays and merge one array. --compact puts it on one line.\n"
    "  ndjson          One JSON value per line, one per input, in input order. An input that failed is\n"
    "                  {\"input\": ..., \"line\": N, \"error\": reason, \"code\": result} (line only for\n"
    "                  standard input), so answers always line up with inputs; the array of the json\n"
    "                  format holds the same values. decode and merge: one record a line.\n"
    "  text            Aligned tables and plain lines for people; line ends and other control\n"
    "                  characters in values are shown as \\n, \\r, \\t and \\xHH.\n"
    "  --body, --url   (fetch-request, batch-request; --body for urls-request) print only that part,\n"
    "                  raw, for curl: tavrin batch-request --body < urls |\n"
    "                  curl -H 'Content-Type: application/json' --data-binary @- URL\n"
    "\n"
    "Inputs: arguments, or one per line on standard input when there is none; \"-\" stands for\n"
    "standard input everywhere. Blank lines are skipped. Lines are read in large blocks and answered\n"
    "as they come.\n"
    "\n"
    "Text: bytes that are not valid UTF-8 are read and written as U+FFFD, the same in both\n"
    "instantiations (--unicode), and never stop the tool.\n"
    "\n"
    "Failures keep the answer's shape: a refused input is an error value in its place in the json\n"
    "array (decode's object keeps its arrays, empty, with \"error\"; a request builder answers\n"
    "{\"url\": null, \"body\": null, \"error\": ...}), its own line in ndjson, and its own row in text.\n"
    "\n"
    "Errors: one form, on standard error: tavrin COMMAND: INPUT: reason (code), where INPUT is the\n"
    "argument, \"standard input:LINE: TEXT\" or a file name (with the system's reason). Inputs are\n"
    "shown with control characters escaped (\\n, \\x1B...) and cut after 200 bytes.\n";

// The exit statuses, for --help and the man page.
inline constexpr const char* kExitStatusWords =
    "Exit status:\n"
    "  0    every input answered (download, get: every record written)\n"
    "  1    an input refused, a file unreadable, the output unwritable (a full disk, a closed\n"
    "       standard output: the system's reason is said), a record not downloaded\n"
    "  2    usage: an unknown command or option, a missing or malformed value, a number out of\n"
    "       range, nothing on standard input for a command that needs an input (the request\n"
    "       builders, decode, merge, download, get; the others answer [])\n"
    "  130  download, get: stopped by SIGINT (143: SIGTERM); the summary is still written\n"
    "  141  the reader of standard output went away (\"tavrin key < urls | head -1\"): the tool is\n"
    "       ended by SIGPIPE, silently, as shell tools are; download and get ignore SIGPIPE and\n"
    "       exit 1 (EPIPE) after their transfers\n";

}  // namespace tavrin_tool
