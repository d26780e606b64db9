// The tool's output contract, in the words of --help and the man page.
#pragma once

namespace tavrin_tool {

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
    "                  format holds the same values.\n"
    "  text            Aligned tables and plain lines for people; line ends and other control\n"
    "                  characters in values are shown as \\n, \\r, \\t and \\xHH.\n"
    "  --body, --url   (fetch-request, batch-request; --body for urls-request) print only that part,\n"
    "                  raw, for curl: tavrin batch-request --body < urls | curl --data-binary @- URL\n"
    "\n"
    "Inputs: arguments, or one per line on standard input when there is none; \"-\" stands for\n"
    "standard input everywhere. Blank lines are skipped. Lines are read in large blocks and answered\n"
    "as they come.\n"
    "\n"
    "Text: bytes that are not valid UTF-8 are read and written as U+FFFD, the same in both\n"
    "instantiations (--unicode), and never stop the tool.\n"
    "\n"
    "Errors: one form, on standard error: tavrin COMMAND: INPUT: reason (code), where INPUT is the\n"
    "argument, \"standard input:LINE: TEXT\" or a file name (with the system's reason). Exit status:\n"
    "0 all inputs answered; 1 some input refused, a file unreadable or the output unwritable (a full\n"
    "disk included); 2 usage: unknown command or option, a number that is negative, not a number or\n"
    "out of range.\n";

}  // namespace tavrin_tool
