// What download and get share: their options, one line each, mapped onto the
// downloads library's Settings; the progress bar; and the few reasons worded
// with the tool's option names.
#pragma once

#include <string>
#include <vector>

#include <TavrinDownloads.h>
#include <CLI/CLI.hpp>

#include "core/context.h"
#include "core/messages.h"
#include "core/progress_bar.h"

namespace tavrin_tool {

// What both commands were asked, filled in by parsing. The defaults are the
// library's own (a default Settings), so that the help says what is done.
struct TransferValues {
    TransferValues();

    std::string outputDir = ".";
    std::string caFile;
    std::string nameTemplate;          // --name (empty: the library's default names)
    std::string limitRate = "0";       // --limit-rate: bytes a second, with k, M or G as curl reads them
    std::vector<std::string> headers;  // "Name: value", as given
    unsigned long long maxRanges;
    unsigned long long maxRangeValueLength;
    unsigned long long maxRangeSize;
    unsigned long long coalesceGap;
    unsigned long long speedLimit;
    unsigned speedTimeSeconds;
    unsigned parallel;
    unsigned timeoutSeconds;
    unsigned maxTimeSeconds;
    unsigned retries;
    unsigned maxRetryWaitSeconds;
    unsigned maxRedirects;
    bool noCoalesce = false;
    bool locationTrusted = false;
    bool sync = true;
    bool noClobber = false;
    bool remoteTime = false;
    bool quiet = false;

    // Made from the values above by CheckTransfer.
    tavrin::downloads::Settings settings;
    ProgressBar bar;
};

// The options of both commands: a new one is a line here, a field above and
// a line in CheckTransfer.
void AddTransferOptions(CLI::App& app, TransferValues& v);

// Checks "Name: value" options and hands each to `add` (a library's
// AddHeader, which refuses what may not be sent); false, with the usage
// error said, at the first one refused.
template <typename Add>
bool CheckHeaders(Context& c, const char* option, const std::vector<std::string>& headers, Add add);

// The usage errors the parser cannot see, then the settings made from the
// values: the tool's user agent and temporary names, SIGINT and SIGTERM as
// the cancel check, the bar when standard error is a terminal.
bool CheckTransfer(Context& c, TransferValues& v, const char* headerOption);

// A rate as curl's --limit-rate reads it: digits, then k, M or G (any case,
// 1024 based); false for anything else or past 64 bits.
bool ReadRate(const std::string& text, unsigned long long& bytesPerSecond);

// Splits "Name: value" (blanks around the value trimmed); false without ":".
bool SplitHeaderOption(const std::string& option, std::string& name, std::string& value);

// A record's reason in the tool's words: the bounds and certificates the
// library's words leave unnamed are said with the options that set them.
std::string ToolReason(const tavrin::downloads::RecordResult& r, const TransferValues& v);

template <typename Add>
bool CheckHeaders(Context& c, const char* option, const std::vector<std::string>& headers, Add add) {
    for (const auto& h : headers) {
        std::string name;
        std::string value;
        if (!SplitHeaderOption(h, name, value) || !add(name, value)) {
            c.Usage(std::string(option) + " \"" + Shown(h) +
                    "\": a header must be \"Name: value\" with a name that may be sent and no line break");
            return false;
        }
    }
    return true;
}

}  // namespace tavrin_tool
