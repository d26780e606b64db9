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
    std::string format = "json";  // of the summary: json or ndjson
    std::string caFile;
    std::string nameTemplate;     // --name (empty: the library's default names)
    std::string limitRate = "0";  // --limit-rate: bytes a second, with k, M or G as curl reads them
    std::string proxy;            // --proxy, when given (proxyOption counts it)
    std::string noProxy;          // --noproxy, when given
    CLI::Option* proxyOption = nullptr;
    CLI::Option* noProxyOption = nullptr;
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
    bool resume = false;  // --continue
    bool verbose = false;
    bool compact = false;     // the JSON summary on one line
    bool progress = false;    // --progress: the bar whatever standard error is
    bool noProgress = false;  // --no-progress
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

// The proxies as curl chooses them: --proxy for every URL when given ("":
// none), else http_proxy (lower case only) for http URLs, https_proxy or
// HTTPS_PROXY for https URLs, all_proxy or ALL_PROXY for either when its own
// is not set; --noproxy, else no_proxy or NO_PROXY, for the hosts reached
// without one. `getenv` reads the environment.
struct Proxies {
    std::string http;
    std::string https;
    std::string noProxy;
};
template <typename GetEnv>
Proxies ChooseProxies(const TransferValues& v, GetEnv getenv);

// Splits "Name: value" (blanks around the value trimmed); false without ":".
bool SplitHeaderOption(const std::string& option, std::string& name, std::string& value);

// A record's reason in the tool's words: the bounds and certificates the
// library's words leave unnamed are said with the options that set them.
std::string ToolReason(const tavrin::downloads::RecordResult& r, const TransferValues& v);

template <typename GetEnv>
Proxies ChooseProxies(const TransferValues& v, GetEnv getenv) {
    const auto env = [&getenv](const char* lower, const char* upper) {
        const char* value = getenv(lower);
        if ((value == nullptr || *value == '\0') && upper != nullptr) {
            value = getenv(upper);
        }
        return value == nullptr ? std::string() : std::string(value);
    };
    Proxies p;
    if (v.proxyOption != nullptr && v.proxyOption->count() > 0) {
        p.http = p.https = v.proxy;
    } else {
        const std::string all = env("all_proxy", "ALL_PROXY");
        p.http = env("http_proxy", nullptr);
        p.https = env("https_proxy", "HTTPS_PROXY");
        p.http = p.http.empty() ? all : p.http;
        p.https = p.https.empty() ? all : p.https;
    }
    p.noProxy = v.noProxyOption != nullptr && v.noProxyOption->count() > 0 ? v.noProxy : env("no_proxy", "NO_PROXY");
    return p;
}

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
