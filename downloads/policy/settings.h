// What a run was asked to do: the values behind the public Settings, read by
// every folder of the companion.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <TavrinDownloads.h>

namespace tavrin::downloads::detail {

// The defaults keep every merged request inside what common HTTP servers
// serve as asked: at most 10 ranges (one server silently keeps only the first
// 10), a Range value far below the 8 KiB head limits, touching and
// overlapping ranges written as one.
struct RunSettings {
    std::string caFile;                                        // certificates trusted for https (empty: the system's)
    std::vector<std::pair<std::string, std::string>> headers;  // added to every download, each sendable
    std::string userAgent = "tavrin-downloads/" TAVRIN_DOWNLOADS_VERSION_STRING;
    std::string tempStem = ".tavrin-downloads";  // temporary files are STEM-PID-INDEX.part
    std::string nameTemplate;                    // the records' file names (empty: the default), checked
    // Merge limits (0: none).
    unsigned long long maxRanges = 10;
    unsigned long long maxRangeValueLength = 4000;
    unsigned long long maxRangeSize = 0;
    unsigned long long coalesceGap = 0;
    // Transfers.
    unsigned long long maxRate = 0;     // the most bytes a second the whole run receives (0: no cap)
    unsigned long long speedLimit = 1;  // a transfer slower than this many bytes a second...
    unsigned speedTimeSeconds = 0;      // ...over this long (0: the timeout) fails
    unsigned parallel = 8;
    unsigned timeoutSeconds = 30;  // connecting, and no byte received for this long
    unsigned maxTimeSeconds = 0;   // the longest one transfer may take (0: no bound)
    unsigned retries = 3;          // further attempts of a record after a fault
    unsigned maxRetryWaitSeconds = 30;
    unsigned maxRedirects = 5;
    bool coalesce = true;
    bool locationTrusted = false;  // send the headers on to a redirect's other origin too
    bool sync = true;              // flush each file to disk before it takes its final name
    bool noClobber = false;        // never replace a file that has a record's name
    bool remoteTime = false;       // a file takes its answer's Last-Modified as its time
    bool resume = false;           // continue the runs that filled the folder (its state file)
    // The application's callbacks, on the calling thread (empty: none).
    std::function<void(const Progress&)> progress;
    std::function<bool()> cancelled;
    std::function<void(void*)> handleHook;
    std::function<void(std::string_view)> trace;
    bool traceSecrets = false;  // the trace shows what it masks otherwise
    // Proxies of http and https URLs (empty: none), hosts reached without.
    std::string httpProxy;
    std::string httpsProxy;
    std::string noProxy;

    // The speed limit's window: its own, else the timeout.
    unsigned SpeedWindow() const { return speedTimeSeconds == 0 ? timeoutSeconds : speedTimeSeconds; }
    bool Cancelled() const { return cancelled && cancelled(); }
};

}  // namespace tavrin::downloads::detail
