// What the companion agrees to send, and the byte ranges records ask for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <TavrinURLServices.h>

#include "http/http_client.h"
#include "settings.h"

namespace tavrin::downloads::detail {

// What every request of a run shares, the records' and the service's alike:
// the trust, user agent, handle hook, proxies, trace and rate cap of the
// settings (the caller adds its own parallelism, bounds and redirects).
HttpClientSettings SharedClientSettings(const RunSettings& settings);

// A header that may be sent as given by outside input: the name an HTTP
// token, the value free of line breaks and other control characters, and
// not one of the headers that frame a message or choose the host.
bool IsSendableHeader(std::string_view name, std::string_view value);

// Why a record cannot be sent, in words; empty when it can. The core's check
// (CheckSendable: the scheme, no control character or NUL in the URL, header
// names that are tokens, values without CR, LF or NUL), then the
// companion's own rule for headers (IsSendableHeader).
std::string RecordError(const TavrinURLServices<std::string>::DynamicURLOnObject& record);

// A record the merge keeps out of every group (MergeOptions::keepApart): one
// that asks for anything but one closed range in a single Range header (an
// open end, a suffix, several ranges, other headers, none). It is sent as
// given, in a request of its own.
bool KeptApart(const TavrinURLServices<std::string>::DynamicURLOnObject& record);

// The record's bytes when its range says how many (0: not known).
unsigned long long KnownLength(const TavrinURLServices<std::string>::DynamicURLOnObject& record);

// One range of a Range value, as the library reads it: "FIRST-LAST",
// "FIRST-" (to the end) or "-LENGTH" (the last LENGTH bytes).
using RangeItem = TavrinURLServices<std::string>::ByteRangeSpec;

// The ranges of a Range value, in order, read by the library's one reader
// (ReadRangeValue); false when it cannot be read.
bool ReadRangeItems(const std::string& value, std::vector<RangeItem>& items);

// The one closed range of a Range value; false for anything else.
bool ReadOneRange(const std::string& value, unsigned long long& first, unsigned long long& last);

// What a record asks for past its first `have` bytes, when that is one
// range: the rest of its one closed or open range, or of the whole content
// (it has no Range). False for anything else (a suffix, several ranges, an
// If-Range of its own), which is asked for again as it is.
bool RestOfRecord(const TavrinURLServices<std::string>::DynamicURLOnObject& record, unsigned long long have,
                  RangeItem& rest);

// The positions an item asks for in a content of `size` bytes (its end cut
// to the content's); false when it holds none of it. The splitter places the
// ranges it is begun with the same way but does not say where; a record
// asking several ranges of its own lays its file out by them.
bool ResolveRange(const RangeItem& item, unsigned long long size, unsigned long long& first, unsigned long long& last);

}  // namespace tavrin::downloads::detail
