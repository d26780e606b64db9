/*
 * Decides whether the answers for one resource agree on its version, and says in words where they
 * differ. An answer is to be compared with what is kept before KeepVersion takes it in, since
 * keeping compares nothing. SliceFits does both steps in one call.
 */
#include "version_policy.h"

#include <algorithm>

#include "text/words.h"

namespace tavrin::downloads::detail {

namespace {

std::string Sign(const char* kind, const std::string& value) {
    return value.empty() ? std::string("no ") + kind : std::string(kind) + " " + Printable(value);
}

std::string Bytes(unsigned long long n) {
    return std::to_string(n) + " bytes";
}

}  // namespace

VersionCheck CompareVersion(const KeptVersion& kept, const VersionFacts& seen) {
    if (!kept.known) {
        return {VersionVerdict::kFirst, {}};
    }
    const VersionFacts& k = kept.facts;
    // An absent validator is the empty string, so one that appears or vanishes differs like any
    // other value: "v1" and then W/"v1", or then none, is a change.
    if (k.etag != seen.etag) {
        return {VersionVerdict::kChanged, Sign("ETag", k.etag) + ", then " + Sign("ETag", seen.etag)};
    }
    if (k.lastModified != seen.lastModified) {
        return {VersionVerdict::kChanged,
                Sign("Last-Modified", k.lastModified) + ", then " + Sign("Last-Modified", seen.lastModified)};
    }
    return seen.length ? CompareLength(kept, *seen.length) : VersionCheck{VersionVerdict::kSame, {}};
}

VersionCheck CompareLength(const KeptVersion& kept, unsigned long long length) {
    const auto& known = kept.facts.length;
    if (known && *known != length) {
        return {VersionVerdict::kChanged, Bytes(*known) + ", then " + Bytes(length)};
    }
    // With slices found up to 600, a length of 500 is a change and 600 is not.
    if (length < kept.atLeast) {
        return {VersionVerdict::kChanged, "at least " + Bytes(kept.atLeast) + ", then " + Bytes(length)};
    }
    return {VersionVerdict::kSame, {}};
}

bool AwaitsLength(const KeptVersion& kept, std::optional<unsigned long long> shown) {
    return kept.known && kept.facts.length.has_value() && !shown;
}

void KeepVersion(KeptVersion& kept, const VersionFacts& seen) {
    if (!kept.known) {
        kept.known = true;
        kept.facts = seen;
        return;
    }
    // Later validators are not taken, and a known length is not replaced.
    if (!kept.facts.length && seen.length) {
        kept.facts.length = seen.length;
    }
}

bool SliceFits(KeptVersion& kept, unsigned long long end, bool cut, std::string& change) {
    const auto& length = kept.facts.length;
    // With 1000 known, a slice reaching 1200 fails, and so does one cut at 800; one cut at 1000
    // fits. Each failing return leaves `kept` untouched.
    if (length && (end > *length || (cut && end != *length))) {
        change = Bytes(*length) + ", then " + (cut ? "" : "at least ") + Bytes(end);
        return false;
    }
    if (!length && cut) {
        if (end < kept.atLeast) {
            change = "at least " + Bytes(kept.atLeast) + ", then " + Bytes(end);
            return false;
        }
        kept.facts.length = end;
    }
    kept.atLeast = std::max(kept.atLeast, end);
    return true;
}

std::string IfRangeValidator(const VersionFacts& facts, long long dateSeconds, long long lastModifiedSeconds) {
    if (!facts.etag.empty() && !facts.Weak()) {
        return facts.etag;
    }
    // A Last-Modified of 100 needs a Date of 102 or later. An unreadable Date (-1) fails the same
    // comparison, as lastModifiedSeconds is at least 0 by then.
    if (!facts.lastModified.empty() && lastModifiedSeconds >= 0 && dateSeconds >= lastModifiedSeconds + 2) {
        return facts.lastModified;
    }
    return {};
}

std::string VersionLabel(const VersionFacts& facts) {
    if (!facts.etag.empty()) {
        return "ETag " + Printable(facts.etag, 200);
    }
    if (!facts.lastModified.empty()) {
        return "Last-Modified " + Printable(facts.lastModified, 200);
    }
    return {};
}

}  // namespace tavrin::downloads::detail
