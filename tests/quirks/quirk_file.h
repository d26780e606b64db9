// A server quirk as data: what a misbehaving (or well-behaved) server sends
// for each request it gets, the records a run asks it for, and what must
// become of each record and of the run. One file a case under
// tests/data/quirks/; HACKING.md ("Adding a download behaviour") gives the
// format. ReadQuirk reads a file into a Quirk, or says which line it cannot
// read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "servers/generated_bytes.h"

namespace tavrin_test::quirks {

// A named content's bytes from request `after` on (0: from the start), with
// the validators the common-style answer gives it.
struct ContentVersion {
    std::size_t after = 0;  // applies to the server's requests after this many
    std::string bytes;
    std::string etag;          // with its quotes; empty: no ETag
    std::string lastModified;  // empty: no Last-Modified
};

// One step of an answer: bytes added to what is pending, a change to what
// is pending, or an action on the connection (which sends what is pending
// first).
struct Step {
    enum class Kind : std::uint8_t {
        kRange,      // the common-style answer of `content` to the asked Range (or `text`, or none: `whole`)
        kStatus,     // the pending answer's status line becomes `text`
        kHeader,     // `text` is added as a header line after the status line
        kRemove,     // every header line named `text` is removed
        kLine,       // `text` and CR LF
        kText,       // `text`
        kBytes,      // `ranges` of `content`, one after the other
        kCut,        // the last `n` bytes (or `n` percent) of what is pending go
        kFixLength,  // Content-Length is set to the pending body's length
        kPause,      // `n` milliseconds
        kDrip,       // from here on, `n` bytes at a time every `m` milliseconds
        kRepeat,     // `text` `n` times (or for ever)
        kReset,      // the connection ends with a reset
        kClose,      // the connection is closed
    };
    Kind kind = Kind::kText;
    std::string text;
    std::string content;
    bool whole = false;            // kRange: as if no Range was asked
    bool ignoreIfRange = false;    // kRange: the ranges asked served whatever If-Range names
    unsigned long long limit = 0;  // kRange: at most this many ranges (0: all)
    std::vector<std::pair<unsigned long long, unsigned long long>> ranges;  // kBytes (last ~0: to the end)
    unsigned long long n = 0;
    unsigned long long m = 0;
    bool percent = false;  // kCut
    bool forever = false;  // kRepeat
};

// The answer to the requests to `path` (without the query) whose number,
// counted per path from 1, is within [from, to].
struct Answer {
    std::string path;
    std::size_t from = 1;
    std::size_t to = SIZE_MAX;
    std::vector<Step> steps;
};

// A comparison of a measured value with a number: "= 3", "<= 10", "< 64MiB".
struct Check {
    std::string op = "=";
    double value = 0;
    bool Holds(double x) const;
    std::string Text() const { return op + " " + std::to_string(value); }
};

// What must become of a record.
struct Expected {
    std::string outcome = "written";  // an outcome's name, spaces as "-"
    std::string content;              // written: the bytes are those of this content...
    std::size_t version = 0;          // ...of this version...
    std::vector<std::pair<unsigned long long, unsigned long long>> ranges;  // ...at these ranges, one after the other
    std::string reason;                                                     // a part of the reason (not written)
    std::string toolReason;  // the tool's words, where they differ (with its option names)
    std::vector<Check> requests;
    std::string validator;  // the validator the report names ("none": it names none); empty: not checked
};

struct RecordCase {
    std::string url;  // "/path?query" on the quirk server, "closed:/path" on a port where nothing listens, or absolute
    std::vector<std::pair<std::string, std::string>> headers;
    std::string source = "src";
    std::optional<std::string> boid;  // default: the record's URL, so that records of one URL share their object
    std::string type = "BIN";
    std::optional<unsigned long long> element;  // default: the record's index
    bool noElement = false;
    Expected expect;
};

struct PathCheck {
    std::string path;
    std::string what;  // "requests", "sent" (bytes of its answers), "gap" (seconds between its requests)
    Check check;
};

// The request numbered `number` (over the whole server, from 1) carried
// `header` with `value`, or did not carry it.
struct RequestCheck {
    std::size_t number = 0;
    std::string header;  // lower case
    std::optional<std::string> value;
};

struct Quirk {
    std::string name;
    std::string description;
    std::map<std::string, std::vector<ContentVersion>> contents;
    std::vector<std::pair<std::string, std::string>> settings;  // name, value, in order
    // The ways it plays: through the library into a folder, into a sink, and
    // through the tool ("play api" is the first two).
    bool playFolder = true;
    bool playSink = true;
    bool playTool = false;
    std::vector<Answer> answers;
    std::vector<RecordCase> records;
    // The run's expectations.
    std::optional<int> exitStatus;
    std::vector<Check> requests;
    std::vector<Check> seconds;
    std::vector<PathCheck> paths;
    std::vector<RequestCheck> requestHeaders;
    std::vector<std::pair<std::string, Check>> headersSeen;  // "name: value" (name lower case), times seen
    // At some moment while an answer to `path` was being sent, the folder held
    // at least `files` records' files under their final names.
    struct Early {
        std::size_t files = 0;
        std::string path;
    };
    std::vector<Early> early;

    // The bytes a written record must hold.
    std::string Want(const Expected& e) const;
    // The bytes a record may hold from any version of any content: its
    // expected ranges, else those its Range header asks (empty: none can be
    // told, as for a Range that is not of bytes).
    std::vector<std::string> Acceptable(const RecordCase& r) const;
    // The longest a run may take: its bound in seconds, or a minute.
    double TimeBound() const;
};

// Reads a quirk file; false with `error` naming the line it cannot read.
bool ReadQuirk(const std::string& path, Quirk& quirk, std::string& error);
// Only the ways a quirk file plays (its play line), without making its
// contents, for listing the cases; false when the file cannot be opened or
// its play line is not one ReadQuirk takes.
bool ReadPlayWays(const std::string& path, Quirk& quirk);

// The text of an escaped argument: \r \n \t \s (a space) \\ \xHH.
std::string Unescape(const std::string& text);

using tavrin_test::GeneratedBytes;

}  // namespace tavrin_test::quirks
