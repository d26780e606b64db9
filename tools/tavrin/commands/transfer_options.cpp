/*
 * Carries a command's transfer options from the parser to the downloads library. A TransferValues
 * starts from the library's defaults, AddTransferOptions binds its fields to the parser, and once
 * parsing is done CheckTransfer refuses what clashes and fills v.settings. ToolReason words the
 * failed records afterwards from the same values. The parser, the trace and the progress callback
 * all refer into that one TransferValues, so it has to stay in place, neither moved nor destroyed,
 * until the transfers end.
 */
#include "transfer_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/interrupt.h"
#include "core/options.h"
#include "core/text.h"

namespace tavrin_tool {

namespace downloads = tavrin::downloads;

// The numeric fields have no initializer in the struct, so each must be assigned here; one left
// out would hold an indeterminate value until its option is given.
TransferValues::TransferValues() {
    const downloads::Settings d;
    maxRanges = d.maxRanges();
    maxRangeValueLength = d.maxRangeValueLength();
    maxRangeSize = d.maxRangeSize();
    coalesceGap = d.coalesceGap();
    speedLimit = d.speedLimit();
    speedTimeSeconds = d.speedTimeSeconds();
    parallel = d.parallel();
    timeoutSeconds = d.timeoutSeconds();
    maxTimeSeconds = d.maxTimeSeconds();
    retries = d.retries();
    maxRetryWaitSeconds = d.maxRetryWaitSeconds();
    maxRedirects = d.maxRedirects();
    // Turned round, because the option is the negative one and the library's setting the positive;
    // CheckTransfer turns it back.
    noCoalesce = !d.coalesce();
    locationTrusted = d.locationTrusted();
    sync = d.syncFiles();
}

// Options are bound by reference: parsing writes straight into v. The headers are not bound here,
// which is why CheckTransfer is told the name of their option for its messages.
void AddTransferOptions(CLI::App& app, TransferValues& v) {
    AddText(app, "-o,--output-dir", v.outputDir, "DIR",
            "folder for the files (made when missing); not a file: the summary goes to standard output", "\".\"");
    // Its earlier name, still taken.
    app.add_option("--output", v.outputDir)->group("");
    AddChoice(app, "--format", v.format, {"json", "ndjson"},
              "the summary: json, one JSON object; ndjson, one line per record, then a line of the totals");
    app.add_flag("--compact", v.compact, "the JSON summary on one line instead of indented");
    AddCount(app, "--max-ranges", v.maxRanges, "most byte ranges in one request (0: no limit)");
    AddCount(app, "--max-range-length", v.maxRangeValueLength,
             "longest Range header value, \"bytes=\" included (0: no limit)");
    AddCount(app, "--max-range-size", v.maxRangeSize, "cap on the bytes one request spans (0: none)");
    AddCount(app, "--coalesce-gap", v.coalesceGap, "also write ranges within N bytes of each other as one range");
    app.add_flag("--no-coalesce", v.noCoalesce,
                 "keep touching and overlapping ranges apart (default: they are written as one range)");
    AddCount(app, "-j,--parallel", v.parallel, "transfers at once", 1, 256);
    AddCount(app, "--timeout", v.timeoutSeconds, "seconds to connect, and with no byte received, before a retry", 1,
             86400);
    AddCount(app, "--max-time", v.maxTimeSeconds, "the longest one transfer may take, in seconds (0: no bound)");
    AddCount(app, "--speed-limit", v.speedLimit, "bytes a second below which a transfer fails (0: none)");
    AddCount(app, "--speed-time", v.speedTimeSeconds, "seconds over which --speed-limit is measured (0: --timeout)");
    AddText(app, "--limit-rate", v.limitRate, "RATE",
            "the most bytes a second the whole run receives, all transfers together; k, M, G: 1024, 1024^2, 1024^3 "
            "(0: no cap)",
            "0")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // An empty string tells CLI11 that the value passes. The number read is dropped:
                // limitRate stays text and CheckTransfer reads it again.
                unsigned long long rate = 0;
                return ReadRate(text, rate) ? std::string()
                                            : "\"" + Shown(text) + "\" is not a rate (digits, then k, M or G)";
            },
            "", ""));
    AddCount(app, "--retries", v.retries, "further attempts of a record after a fault", 0, 20);
    AddCount(app, "--max-retry-wait", v.maxRetryWaitSeconds, "the longest Retry-After honoured, in seconds");
    AddCount(app, "--max-redirects", v.maxRedirects, "redirects followed per download (http and https only)");
    app.add_flag("--location-trusted", v.locationTrusted,
                 "send the download headers on to a redirect's other host too (default: only Range, If-Range)");
    AddText(app, "--cacert", v.caFile, "FILE", "PEM file of the certificates trusted for https", "the system's")
        ->check(CLI::Validator(
            [](std::string& path) -> std::string {
                // Tested while parsing, so an unreadable file is a usage error before any
                // connection is made, not a certificate failure on every record.
                return ::access(path.c_str(), R_OK) == 0 ? std::string() : "\"" + Shown(path) + "\" cannot be read";
            },
            "", ""));
    // A callback instead of a bound bool, since the flag has to clear a field that starts true.
    app.add_flag(
        "--no-sync", [&v](std::int64_t) { v.sync = false; },
        "do not flush each file to disk (default: each is flushed before it takes its name)");
    app.add_flag("--no-clobber", v.noClobber,
                 "never replace a file that exists: its record is kept, not fetched (default: a record's file replaces "
                 "what has its name)");
    app.add_flag("-c,--continue", v.resume,
                 "continue the runs that filled the folder (wget2's -c): files complete and unchanged are not fetched "
                 "again (one request of a resource's first byte asks), files edited since are kept, and a record "
                 "partly received goes on from its last byte with If-Range; the folder's .tavrin-state keeps what "
                 "each file is (default: nothing kept between runs)");
    app.add_flag("-R,--remote-time", v.remoteTime,
                 "give each file the time of its answer's Last-Modified (default: the time it was written)");
    AddText(app, "--name", v.nameTemplate, "TEMPLATE",
            "the files' names from the records' fields: {source} {boid} {filename} {stem} {ext} {format} {version} "
            "{type} {element} {hash}, \"{{\" and \"}}\" for braces",
            "SOURCE_BOID_TYPE_ELEMENT_vVERSION.EXT, the empty parts left out");
    // The Option pointers are kept because the text alone cannot tell --proxy "" (no proxy at all)
    // from no --proxy (ask the environment): ChooseProxies looks at their count. The app owns the
    // options, so it must still exist when CheckTransfer runs.
    v.proxyOption = AddText(app, "-x,--proxy", v.proxy, "URL",
                            "the proxy of every download (and of get's batch request), \"\" for none; as libcurl reads "
                            "it: [scheme://][user:password@]host[:port]",
                            "http_proxy, https_proxy or HTTPS_PROXY, all_proxy or ALL_PROXY, as curl reads them");
    v.noProxyOption =
        AddText(app, "--noproxy", v.noProxy, "LIST",
                "hosts reached without a proxy: names (and their subdomains), addresses, CIDR ranges, \"*\" for all",
                "no_proxy or NO_PROXY");
    app.add_flag("-v,--verbose", v.verbose,
                 "a trace of every request and answer on standard error (secrets such as sgn= values and "
                 "Authorization, Cookie shown as ***)");
    app.add_flag("--progress", v.progress,
                 "draw the progress bar even when standard error is not a terminal, or with --quiet (default: on a "
                 "terminal, unless --quiet)");
    app.add_flag("--no-progress", v.noProgress, "never draw the progress bar");
    app.add_flag("-q,--quiet", v.quiet, "no progress bar and no messages on standard error");
}

// Counts the leading digits, allows one suffix letter after them, then scales by a shift: "512k"
// has 3 digits and shift 10, giving 524288. "1.5M" is refused, as three characters follow its
// first digit. On false bytesPerSecond is left as it was.
bool ReadRate(const std::string& text, unsigned long long& bytesPerSecond) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the stoull below
    // cannot throw out_of_range; requiring one digit keeps it from throwing invalid_argument.
    if (digits == 0 || digits > 19 || text.size() > digits + 1) {
        return false;
    }
    unsigned shift = 0;
    if (digits < text.size()) {
        switch (text[digits]) {
            case 'k':
            case 'K': shift = 10; break;
            case 'm':
            case 'M': shift = 20; break;
            case 'g':
            case 'G': shift = 30; break;
            default: return false;
        }
    }
    const unsigned long long n = std::stoull(text.substr(0, digits));
    // Compared before shifting, since the shift would silently drop the high bits. With G the
    // shift is 30 and the limit 2^34 - 1: 17179869183G passes, 17179869184G does not.
    if (n > (~0ULL >> shift)) {
        return false;
    }
    bytesPerSecond = n << shift;
    return true;
}

// Cuts at the first colon, so the value may hold more of them: "X-Time: 10:30 " gives "X-Time" and
// "10:30". "X-Time:" is accepted with an empty value. Without a colon neither output is touched.
bool SplitHeaderOption(const std::string& option, std::string& name, std::string& value) {
    const auto colon = option.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    name = option.substr(0, colon);
    std::size_t start = colon + 1;
    // Only spaces and tabs are trimmed. A line break stays in the value, where the add function
    // given to CheckHeaders can still see and refuse it.
    while (start < option.size() && (option[start] == ' ' || option[start] == '\t')) {
        ++start;
    }
    value = option.substr(start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.pop_back();
    }
    return true;
}

namespace {

// The download folder: a file of that name (most often the summary's, as
// -o is elsewhere) is refused before anything is sent.
bool CheckOutputDir(Context& c, const TransferValues& v) {
    // A stat that fails passes, as the folder may not exist yet. stat follows symbolic links, so a
    // link to a folder is taken as a folder.
    struct stat st {};
    if (::stat(v.outputDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        c.Usage("-o/--output-dir \"" + Shown(v.outputDir) + "\" names a file: it is the folder for the records' " +
                "files (the summary goes to standard output: > FILE)");
        return false;
    }
    return true;
}

// A Range or If-Range of the tool's options would stand beside each record's
// own: refused, named.
bool CheckNoRange(Context& c, const TransferValues& v, const char* headerOption) {
    // An entry without a colon is passed over here; CheckHeaders, called later by CheckTransfer,
    // refuses it with its own message.
    for (const auto& h : v.headers) {
        std::string name;
        std::string value;
        if (SplitHeaderOption(h, name, value) && (IEquals(name, "Range") || IEquals(name, "If-Range"))) {
            c.Usage(std::string(headerOption) + " \"" + Shown(h) + "\": " + (IEquals(name, "Range") ? "a " : "an ") +
                    name +
                    " header is not added to downloads: each record's Range comes from the answer, and If-Range "
                    "from its first answer");
            return false;
        }
    }
    return true;
}

}  // namespace

// Checks come first and most settings after them. On false the usage error has been said, but
// v.settings may already hold the headers before the refused one, so it must not be used for a
// run.
bool CheckTransfer(Context& c, TransferValues& v, const char* headerOption) {
    // Set before anything else, because the Context's warnings and notes heed it from here on.
    // Usage errors are still said.
    c.quiet = v.quiet;
    if (!CheckOutputDir(c, v) || !CheckNoRange(c, v, headerOption)) {
        return false;
    }
    if (v.progress && v.noProgress) {
        c.Usage("--progress and --no-progress cannot be given together");
        return false;
    }
    // Only a gap other than 0 clashes: --coalesce-gap 0 beside --no-coalesce passes.
    if (v.noCoalesce && v.coalesceGap != 0) {
        c.Usage("--coalesce-gap coalesces ranges: it cannot go with --no-coalesce");
        return false;
    }
    downloads::Settings& s = v.settings;
    // AddHeader's verdict is handed back unchanged, so the library decides which names and values
    // may be sent, and an accepted header is in the settings at once.
    if (!CheckHeaders(c, headerOption, v.headers,
                      [&s](const std::string& name, const std::string& value) { return s.AddHeader(name, value); })) {
        return false;
    }
    std::string why;
    if (!s.SetFileNameTemplate(v.nameTemplate, &why)) {
        c.Usage("--name \"" + Shown(v.nameTemplate) + "\": " + why);
        return false;
    }
    s.SetMaxRanges(v.maxRanges);
    s.SetMaxRangeValueLength(v.maxRangeValueLength);
    s.SetMaxRangeSize(v.maxRangeSize);
    s.SetCoalesce(!v.noCoalesce);
    s.SetCoalesceGap(v.coalesceGap);
    s.SetParallel(v.parallel);
    s.SetRetries(v.retries);
    s.SetMaxRetryWaitSeconds(v.maxRetryWaitSeconds);
    s.SetTimeoutSeconds(v.timeoutSeconds);
    s.SetMaxTimeSeconds(v.maxTimeSeconds);
    s.SetSpeedLimit(v.speedLimit);
    s.SetSpeedTimeSeconds(v.speedTimeSeconds);
    // The initial "0" reads as rate 0, which is no cap; "2M" becomes 2097152.
    unsigned long long rate = 0;
    ReadRate(v.limitRate, rate);  // checked by the parser
    s.SetMaxRate(rate);
    s.SetMaxRedirects(v.maxRedirects);
    s.SetLocationTrusted(v.locationTrusted);
    s.SetCaFile(v.caFile);
    s.SetSyncFiles(v.sync);
    s.SetNoClobber(v.noClobber);
    s.SetRemoteTime(v.remoteTime);
    s.SetResume(v.resume);
    // Joined by the compiler as adjacent literals, so TAVRIN_VERSION must be a string literal
    // macro.
    s.SetUserAgent("tavrin/" TAVRIN_VERSION);
    // The tool's temporary files stay .tavrin-PID-INDEX.part.
    s.SetTempFilePrefix(".tavrin");
    // Captures nothing: the signal state is global to the process, not part of v.
    s.SetCancelCheck([] { return InterruptSignal() != 0; });
    // The tool is one thread when it reads its environment.
    const Proxies proxies = ChooseProxies(v, [](const char* name) {
        return std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    });
    // Options have already been weighed against the environment. With only all_proxy set, for
    // example, both of these receive its value.
    s.SetHttpProxy(proxies.http);
    s.SetHttpsProxy(proxies.https);
    s.SetNoProxy(proxies.noProxy);
    // The trace does not depend on --quiet. Its lines go through the bar object, captured by
    // reference from v, so a copy of v would leave the callback pointing at the first one's bar.
    if (v.verbose) {
        ProgressBar& bar = v.bar;
        s.SetTrace([&bar](std::string_view line) { bar.Say(line); });
    }
    // An explicit --progress wins over --quiet and over a standard error that is no terminal.
    // Otherwise the bar needs a terminal and neither --no-progress nor --quiet. Both bar options
    // together were refused above.
    if (v.progress || (!v.noProgress && !v.quiet && ::isatty(STDERR_FILENO) != 0)) {
        ProgressBar& bar = v.bar;
        s.SetProgress(
            [&bar](const downloads::Progress& p) { bar.Update(p.recordsSettled, p.records, p.bytes, p.totalBytes); });
    }
    return true;
}

// Replaces the cause at the head of the library's reason and keeps what follows it. v must be the
// values the run was made with, or the bounds named would not be those that applied.
std::string ToolReason(const downloads::RecordResult& r, const TransferValues& v) {
    const std::string& reason = r.reason();
    const std::string_view cause = r.cause();
    // Relies on the reason beginning with the cause: with cause "X" and reason "X (note)" this is
    // " (note)". A cause longer than the reason would make substr throw.
    const std::string note = reason.substr(cause.size());
    switch (r.transport()) {
        case downloads::TransportFault::kPastMaxTime:
            return "the transfer ran past --max-time " + std::to_string(v.maxTimeSeconds) + " s" + note;
        case downloads::TransportFault::kTooSlow:
            // A --speed-time of 0 means the timeout is the measuring span, so that is the number
            // to show: limit 1000, speed time 0 and timeout 30 read "1000 bytes/s for 30 s".
            return "the transfer was slower than --speed-limit " + std::to_string(v.speedLimit) + " bytes/s for " +
                   std::to_string(v.speedTimeSeconds == 0 ? v.timeoutSeconds : v.speedTimeSeconds) + " s" + note;
        case downloads::TransportFault::kUntrustedCertificate: {
            static constexpr std::string_view kLead = "the server's certificate is not trusted";
            // The hint goes in right after the lead, ahead of any detail: "... is not trusted:
            // expired" becomes "... is not trusted (--cacert names a CA to trust): expired". The
            // tail is cut from the reason, not the cause, so the note survives. Any other wording
            // is returned as it came.
            if (cause.substr(0, kLead.size()) == kLead) {
                return std::string(kLead) + " (--cacert names a CA to trust)" + reason.substr(kLead.size());
            }
            return reason;
        }
        default: return reason;
    }
}

}  // namespace tavrin_tool
