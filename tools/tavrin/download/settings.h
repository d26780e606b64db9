// What the download and get commands were asked to do.
#pragma once

#include <string>
#include <vector>

namespace tavrin_tool::download {

// The tool's exit statuses.
inline constexpr int kExitAllWritten = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;

// The defaults keep every merged request inside what common HTTP servers
// serve as asked: at most 10 ranges (one server silently keeps only the first
// 10), a Range value far below the 8 KiB head limits, touching and
// overlapping ranges written as one.
struct DownloadSettings {
    std::string outputDir = ".";
    // Merge limits (0: none).
    unsigned long long maxRanges = 10;
    unsigned long long maxRangeValueLength = 4000;
    unsigned long long maxRangeSize = 0;
    bool coalesce = true;
    unsigned long long coalesceGap = 0;
    // Transfers.
    unsigned parallel = 8;
    unsigned timeoutSeconds = 30;       // connecting, and no byte received for this long
    unsigned maxTimeSeconds = 0;        // the longest one transfer may take (0: no bound)
    unsigned long long speedLimit = 1;  // a transfer slower than this many bytes a second...
    unsigned speedTimeSeconds = 0;      // ...over this long (0: the timeout) fails
    unsigned retries = 3;               // further attempts of a record after a fault
    unsigned maxRetryWaitSeconds = 30;
    unsigned maxRedirects = 5;
    bool locationTrusted = false;      // send the headers on to a redirect's other origin too
    std::string caFile;                // certificates trusted for https instead of the system's (empty: the system's)
    bool sync = true;                  // flush each file to disk before it takes its final name
    std::vector<std::string> headers;  // "Name: value", added to every download
    bool quiet = false;
};

// What only the get command needs: the batch request.
struct GetSettings {
    std::vector<std::string> urls;
    std::vector<std::string> serviceHeaders;  // sent with the batch request only
    bool allowPartial = false;
    bool fallback = false;
    bool checkVersion = false;
    unsigned long long maxAnswerBytes = 256ULL << 20;
};

}  // namespace tavrin_tool::download
