// One version per resource: what an answer says of the version of its
// resource, what the run keeps of it, and whether a later answer is of the
// same one. Pure functions, no network, so that every pair of answers can be
// tried on its own; the exchange (exchange/entry_transfer.cpp) and the run's
// state (exchange/run_state.cpp) apply them.
//
// Every sign counts: a strong ETag, a weak ETag, a Last-Modified date and the
// content's complete length. The first answer for a URL fixes which
// validators the resource has and their values; a later answer that carries
// another value, another kind (strong for weak), or a validator the first
// lacked or lacks one it had, is of another version. The length is compared
// wherever both show it: an answer's head (a single part's Content-Range
// total, a 200's Content-Length, a 416's "*/total"), a multipart body's total
// as soon as a part gives it, a 200's end when it gives no Content-Length,
// and the slices found (a slice cut short ends where the content ends; any
// slice found lies inside it). An answer that may still show its length
// holds its records until it does (AwaitsLength).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavrin::downloads::detail {

// The signs of one answer.
struct VersionFacts {
    std::string etag;                          // as given, "W/" kept for a weak one; empty when absent
    std::string lastModified;                  // as given; empty when absent
    std::optional<unsigned long long> length;  // the content's complete length, where the head shows it

    bool Weak() const { return etag.compare(0, 2, "W/") == 0; }
    bool HasValidator() const { return !etag.empty() || !lastModified.empty(); }
};

// What the run keeps of a resource's version.
struct KeptVersion {
    bool known = false;              // an answer of the resource was seen
    VersionFacts facts;              // the first answer's validators; the first length shown
    unsigned long long atLeast = 0;  // the content reaches at least this far (the end of a slice found)
};

enum class VersionVerdict : std::uint8_t {
    kFirst,    // the first answer: it fixes what is known
    kSame,     // nothing it shows differs from what is known
    kChanged,  // another version
};

struct VersionCheck {
    VersionVerdict verdict = VersionVerdict::kSame;
    std::string change;  // kChanged: what differs, in words ("ETag \"v1\", then no ETag")
};

// Whether an answer showing `seen` is of the version kept.
VersionCheck CompareVersion(const KeptVersion& kept, const VersionFacts& seen);

// Whether a length an answer shows after its head (the first total of a
// multipart body, or the end of a 200 without Content-Length) is that of the
// version kept: the length part of CompareVersion, its validators having
// been compared at its head. Another length, or one short of what slices
// found, is another version.
VersionCheck CompareLength(const KeptVersion& kept, unsigned long long length);

// Whether the records an answer completes must wait for its length before
// they are taken: the version kept has a length to compare with and the
// answer has not shown its own yet (`shown`), as a multipart body before a
// part that gives its total and a 200 without Content-Length before its end.
// A version whose length no answer showed has nothing to wait for: its
// answers are compared by their validators and by the slices found.
bool AwaitsLength(const KeptVersion& kept, std::optional<unsigned long long> shown);

// Takes what an answer showed into what is kept: the first answer's
// validators, and a length when none was known yet.
void KeepVersion(KeptVersion& kept, const VersionFacts& seen);

// A slice found ends at `end` (a position past its last byte): the content
// reaches that far, and, when `cut` (the slice is shorter than asked, the
// content's end cut it), ends exactly there. Whether that agrees with what is
// kept (then it is kept too); `change` says what differs when it does not.
bool SliceFits(KeptVersion& kept, unsigned long long end, bool cut, std::string& change);

// The validator sent as If-Range with a later request, so that a changed
// resource comes back whole: the strong ETag; else the Last-Modified date
// when the answer came two seconds or more after it (`dateSeconds` and
// `lastModifiedSeconds` are the answer's Date and Last-Modified, -1 when
// unreadable), since a resource can change twice within a second and both
// dates are cut to the second; else nothing. A weak ETag is never sent: it
// only says two contents are equivalent, not that their bytes are.
std::string IfRangeValidator(const VersionFacts& facts, long long dateSeconds, long long lastModifiedSeconds);

// The version in the words of a report: "ETag ...", else "Last-Modified
// ...", else empty (the server gave no validator).
std::string VersionLabel(const VersionFacts& facts);

}  // namespace tavrin::downloads::detail
