// Generated workloads of the benchmarks: batch answers, access URLs and
// batch records, the same on every run.
#pragma once

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <TavrinURLServices.h>

namespace workload {

// A batch answer of n entries as a service would send it: 8 to 10 members an
// entry in varied order, one or two headers, some members missing, some
// unknown, strings with the odd escape.
inline std::string BatchAnswer(int n, unsigned seed = 1) {
    // One generator feeds both the picks and the shuffle, so the text depends on the order of the
    // draws: adding, removing or moving a pick changes what follows it, even with the same seed.
    std::mt19937 rng(seed);
    // The remainder of a raw draw lies between 0 and k - 1, so k must be positive. The standard
    // fixes the draws of mt19937, while the results of a std::uniform_int_distribution may differ
    // between libraries.
    const auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
    std::string out = "{\"requestId\":\"4f1c2e0a-9d3b-4e77\",\"files\":[";
    // A capacity estimate, not a limit: longer entries only make the string grow. n must not be
    // negative, since the cast would turn it into a huge size.
    out.reserve(static_cast<std::size_t>(n) * 420 + 64);
    for (int i = 0; i < n; ++i) {
        // Four entries in a row share one object, and with it the boid and the URL; i % 4 tells
        // them apart by element and byte range. Entry 6, for instance, is part 2 of object 1.
        const int object = i / 4;
        std::vector<std::string> members;
        members.push_back("\"source\":\"archive\"");
        members.push_back("\"boid\":\"INV-2026-" + std::to_string(100000 + object) + "\"");
        // The filename and the format appear together or not at all, in about two entries of
        // three.
        if (pick(3) != 0) {
            // The doubled backslash puts the six characters of the escape into the JSON text
            // itself, so a decoder has to unescape this name.
            members.push_back("\"filename\":\"scan_" + std::to_string(i) + (pick(8) == 0 ? "\\u00e9" : "") + ".pdf\"");
            members.push_back("\"format\":\"pdf\"");
        }
        members.push_back("\"version\":\"" + std::to_string(1 + pick(5)) + "\"");
        members.push_back("\"type\":\"" + std::string(pick(2) ? "THUMB" : "PDF") + "\"");
        if (pick(4) != 0) {
            members.push_back("\"element\":" + std::to_string(i % 4));
        }
        if (pick(2) != 0) {
            members.push_back("\"derivedVersion\":\"" + std::to_string(pick(9)) + ".1\"");
        }
        // URLs repeat after 1000 objects while boids go on: entry 4000 is object 1000 with boid
        // INV-2026-101000, but has the URL of entries 0 to 3.
        const int url = object % 1000;
        members.push_back("\"url\":\"https://cdn-" + std::to_string(url % 13) + ".tavrin.example/blob/" +
                          std::to_string(7000000 + url) + "?sig=Qm9vIGF0IG5pZ2h0\"");
        // Both ends of a range are inclusive, hence the 65535: entry 6 asks for
        // bytes=131072-196607. The array is left open so that a second header can follow; its
        // bracket is added when the member is pushed.
        std::string headers = "\"headers\":[{\"name\":\"Range\",\"value\":\"bytes=" + std::to_string((i % 4) * 65536) +
                              "-" + std::to_string((i % 4) * 65536 + 65535) + "\"}";
        if (pick(3) == 0) {
            headers += ",{\"name\":\"X-Trace\",\"value\":\"t-" + std::to_string(i) + "\"}";
        }
        members.push_back(headers + "]");
        if (pick(2) == 0) {
            members.push_back("\"checksum\":\"sha256:9f86d081884c7d65\"");
        }
        // The nested url has the same key as the entry's own, so a decoder that matched keys
        // without regard to depth could take "ignored" for the download URL.
        if (pick(3) == 0) {
            members.push_back("\"cache\":{\"ttl\":3600,\"url\":\"ignored\"}");
        }
        // Whole members are shuffled, so an array or nested object moves as one piece and the JSON
        // stays well formed in any order.
        std::shuffle(members.begin(), members.end(), rng);
        // The comma goes before every entry but the first, so none trails and n = 0 gives an empty
        // array.
        out += i ? ",{" : "{";
        for (std::size_t k = 0; k < members.size(); ++k) {
            out += (k ? "," : "") + members[k];
        }
        out += "}";
    }
    // Another member follows the array, so the answer does not end with its last entry.
    out += "],\"stats\":{\"elapsedMs\":41}}";
    return out;
}

// The larger entries of a second batch workload: ten members an entry in
// varied order (the URL some 150 bytes long, an unknown member holding nested
// objects and an array), one or two headers, an escape in one entry of eight;
// about 440 bytes an entry.
inline std::string LargeBatchAnswer(int n, unsigned seed = 3) {
    std::mt19937 rng(seed);
    const auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
    std::string out = "{\"requestId\":\"7d2a9c44-1b0e-4f3a-a8d5\",\"files\":[";
    out.reserve(static_cast<std::size_t>(n) * 460 + 64);
    for (int i = 0; i < n; ++i) {
        const int object = i / 4;
        const int url = object % 1000;
        std::vector<std::string> members;
        members.push_back("\"source\":\"" + std::string(pick(2) ? "archive" : "photo-library") + "\"");
        members.push_back("\"boid\":\"INV-2026-" + std::to_string(100000 + object) + "\"");
        const int escape = pick(8);
        members.push_back("\"filename\":\"scan_" + std::to_string(i) +
                          (escape == 0   ? "_caf\\u00e9"
                           : escape == 1 ? "_\\\"draft\\\""
                                         : "") +
                          ".pdf\"");
        members.push_back("\"format\":\"pdf\"");
        members.push_back("\"version\":\"" + std::to_string(1 + pick(5)) + "\"");
        members.push_back("\"type\":\"" + std::string(pick(2) ? "THUMB" : "PDF") + "\"");
        members.push_back("\"element\":" + std::to_string(i % 4));
        // The expiry is joined from digits: 1766 followed by 400000 + url. As url stays below 1000
        // the second part always has six digits, so url 5 gives exp=1766400005 and kid=k5.
        members.push_back("\"url\":\"https://cdn-" + std::to_string(url % 13) +
                          ".eu-central.storage.tavrin.example/tenants/acme-industries/blob/" +
                          std::to_string(7000000 + url) + "/rendition?sig=Qm9vIGF0IG5pZ2h0IGFuZCBkYXk&exp=1766" +
                          std::to_string(400000 + url) + "&kid=k" + std::to_string(url % 7) + "\"");
        std::string headers = "\"headers\":[{\"name\":\"Range\",\"value\":\"bytes=" + std::to_string((i % 4) * 65536) +
                              "-" + std::to_string((i % 4) * 65536 + 65535) + "\"}";
        if (pick(3) == 0) {
            headers += ",{\"name\":\"X-Trace\",\"value\":\"t-" + std::to_string(i) + "\"}";
        }
        members.push_back(headers + "]");
        // Adding 1000 to i % 9000 keeps the suffix at four digits, 1000 to 9999, so the length of
        // this member does not vary. Its nested value and url keys repeat names used by the
        // headers and the entry.
        members.push_back("\"meta\":{\"checksum\":{\"alg\":\"sha256\",\"value\":\"9f86d081884c7d65" +
                          std::to_string(1000 + i % 9000) + "\"},\"tags\":[\"scan\",\"ocr\"],\"cache\":{\"ttl\":3600," +
                          "\"url\":\"ignored\"}}");
        // No member is optional here, so the shuffle changes only the order of the same ten keys.
        std::shuffle(members.begin(), members.end(), rng);
        out += i ? ",{" : "{";
        for (std::size_t k = 0; k < members.size(); ++k) {
            out += (k ? "," : "") + members[k];
        }
        out += "}";
    }
    out += "],\"stats\":{\"elapsedMs\":57}}";
    return out;
}

// A URLs answer of n entries: the object's coordinates, a derived version,
// the access URL and an unknown member.
inline std::string URLsAnswer(int n, unsigned seed = 4) {
    std::mt19937 rng(seed);
    const auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
    std::string out = "{\"urls\":[";
    out.reserve(static_cast<std::size_t>(n) * 360 + 32);
    for (int i = 0; i < n; ++i) {
        std::vector<std::string> members;
        members.push_back("\"source\":\"archive\"");
        // Each entry has an object of its own here, and the id in its URL below carries the same
        // number.
        members.push_back("\"boid\":\"INV-2026-" + std::to_string(100000 + i) + "\"");
        // An entry is addressed either by filename and format or by element, never by both.
        if (pick(2) != 0) {
            members.push_back("\"filename\":\"scan_" + std::to_string(i) + ".pdf\"");
            members.push_back("\"format\":\"pdf\"");
        } else {
            members.push_back("\"element\":" + std::to_string(pick(6)));
        }
        members.push_back("\"version\":\"" + std::to_string(1 + pick(5)) + "\"");
        members.push_back("\"type\":\"" + std::string(pick(2) ? "THUMB" : "PDF") + "\"");
        members.push_back("\"derivedVersion\":\"" + std::to_string(pick(9)) + ".1\"");
        // The v and type in the query are fixed and need not agree with the version and type
        // members drawn above. The raw draw in sgn varies in its number of digits, so URL lengths
        // vary too.
        members.push_back("\"url\":\"https://eu-" + std::to_string(pick(4)) +
                          ".tavrin.example/content/api/v1/rep?t=tenant7&s=archive&id=INV-2026-" +
                          std::to_string(100000 + i) + "&v=1&type=PDF&ts=" + std::to_string(1766400000 + i) +
                          "&sgn=" + std::to_string(rng()) + "Zq8\"");
        if (pick(2) == 0) {
            members.push_back("\"expires\":{\"at\":1766403600,\"zone\":\"UTC\"}");
        }
        std::shuffle(members.begin(), members.end(), rng);
        out += i ? ",{" : "{";
        for (std::size_t k = 0; k < members.size(); ++k) {
            out += (k ? "," : "") + members[k];
        }
        out += "}";
    }
    out += "]}";
    return out;
}

// A fetch answer of n entries in all: half of them ticket wrappers, a quarter
// files not found, a quarter inaccurate files.
inline std::string FetchAnswer(int n, unsigned seed = 5) {
    std::mt19937 rng(seed);
    const auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
    std::string out = "{\"ticketWrappers\":[";
    out.reserve(static_cast<std::size_t>(n) * 300 + 96);
    // Returns the shared members without braces, so that the callers can append their own before
    // closing the entry. Each call draws a version and so advances the generator.
    const auto object = [&](int i) {
        return "\"source\":\"archive\",\"boid\":\"INV-2026-" + std::to_string(100000 + i) + "\",\"filename\":\"scan_" +
               std::to_string(i) + ".pdf\",\"format\":\"pdf\",\"version\":\"" + std::to_string(1 + pick(5)) +
               "\",\"type\":\"PDF\",\"correlationID\":\"c-" + std::to_string(i) + "\"";
    };
    for (int i = 0; i < n / 2; ++i) {
        // The std::string is needed to start the chain: two plain character pointers cannot be
        // added.
        out += std::string(i ? "," : "") + "{\"url\":\"https://fetch-" + std::to_string(pick(4)) +
               ".tavrin.example/api/v1/fetch/" + std::to_string(9000000 + i) + "\",\"ticket\":\"tk-" +
               std::to_string(rng()) + "-" + std::to_string(rng()) + "\",\"expiresIn\":600}";
    }
    out += "],\"filesNotFound\":[";
    // Numbering starts again at 0 in each array, so the same boid and correlationID can occur
    // among the files not found and the inaccurate ones.
    for (int i = 0; i < n / 4; ++i) {
        out += std::string(i ? "," : "") + "{" + object(i) + ",\"emptyReason\":\"not found\"}";
    }
    out += "],\"inaccurateFiles\":[";
    // Takes what the two integer divisions leave, so the three arrays add up to n: for n = 10 they
    // hold 5, 2 and 3 entries.
    for (int i = 0; i < n - n / 2 - n / 4; ++i) {
        out += std::string(i ? "," : "") + "{" + object(i) + ",\"derivedVersion\":\"" + std::to_string(pick(9)) +
               ".2\",\"updatedAccessURL\":\"https://eu-1.tavrin.example/content/api/v1/rep?s=archive&id=INV-2026-" +
               std::to_string(100000 + i) + "&v=2&type=PDF\"}";
    }
    out += "]}";
    return out;
}

// n varied access URLs.
inline std::vector<std::string> AccessURLs(int n, unsigned seed = 2) {
    std::mt19937 rng(seed);
    const auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
    // The pick that indexes this table is bounded by a literal 4, which must change along with the
    // number of names.
    static const char* const kTypes[] = {"pdf", "thumb", "preview", "ocr"};
    std::vector<std::string> urls;
    urls.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Braced initializers are evaluated from left to right, so these draws happen in the order
        // listed.
        std::vector<std::string> pairs = {
            "t=tenant" + std::to_string(pick(50)),   "s=" + std::string(pick(2) ? "Archive" : "photos"),
            "id=OBJ-" + std::to_string(1000000 + i), "v=" + std::to_string(1 + pick(9)),
            "type=" + std::string(kTypes[pick(4)]),  "ts=" + std::to_string(1766400000 + i),
            "sgn=" + std::to_string(rng()) + "Zq8"};
        // Adds either one pair or two, so a URL has eight or nine parameters.
        if (pick(2) != 0) {
            pairs.push_back("e=" + std::to_string(pick(40)));
        } else {
            pairs.push_back("f=file_" + std::to_string(i) + ".pdf");
            pairs.push_back("fmt=pdf");
        }
        // Parameters end up in any order, so a parser cannot count on their positions.
        std::shuffle(pairs.begin(), pairs.end(), rng);
        std::string url = "https://eu-" + std::to_string(pick(4)) + ".tavrin.example/content/api/v1/rep?";
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            url += (k ? "&" : "") + pairs[k];
        }
        urls.push_back(url);
    }
    return urls;
}

// n batch records over urlCount download URLs, each with one Range header.
inline std::vector<TavrinURLServices<std::string>::DynamicURLOnObject> BatchRecords(int n, int urlCount) {
    std::vector<TavrinURLServices<std::string>::DynamicURLOnObject> records(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto& r = records[static_cast<std::size_t>(i)];
        // Records go round the URLs in turn, so urlCount must be positive. With urlCount = 4,
        // record 9 gets URL 1, element 2 and bytes=131072-196607.
        const int url = i % urlCount;
        r.source = "archive";
        r.boid = "INV-" + std::to_string(url);
        r.version = "1";
        r.type = "THUMB";
        r.element = static_cast<unsigned long long>(i / urlCount);
        r.url = "https://cdn.tavrin.example/blob/" + std::to_string(7000000 + url);
        // Widened before the multiplication, as an int product would overflow from the 32768th
        // range of a URL on.
        const unsigned long long first = static_cast<unsigned long long>(i / urlCount) * 65536;
        r.headers.push_back({"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + 65535)});
    }
    return records;
}

// n batch records over urlCount download URLs as a decoded answer holds
// them: each record's URL picked at random, so that one URL's records lie
// far apart, the records made (and their texts allocated) in that order;
// each URL's ranges are 64 KiB apart, listed in random order.
inline std::vector<TavrinURLServices<std::string>::DynamicURLOnObject> TableRecords(int n, int urlCount,
                                                                                    unsigned seed = 6) {
    std::mt19937 rng(seed);
    std::vector<int> urlOf(static_cast<std::size_t>(n));
    std::vector<std::vector<int>> slots(static_cast<std::size_t>(urlCount));
    // The URLs are all chosen before any record is made, because the number of ranges of each URL
    // must be known before they can be shuffled.
    for (int i = 0; i < n; ++i) {
        const int url = static_cast<int>(rng() % static_cast<unsigned>(urlCount));
        urlOf[static_cast<std::size_t>(i)] = url;
        auto& s = slots[static_cast<std::size_t>(url)];
        // The size before the insertion is the new value, so a URL with m records lists 0 to m -
        // 1, each once.
        s.push_back(static_cast<int>(s.size()));
    }
    for (auto& s : slots) {
        std::shuffle(s.begin(), s.end(), rng);
    }
    // Starts at zero for each URL and counts how many of its shuffled slots have been handed out.
    std::vector<std::size_t> taken(static_cast<std::size_t>(urlCount));
    std::vector<TavrinURLServices<std::string>::DynamicURLOnObject> records;
    records.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto url = static_cast<std::size_t>(urlOf[static_cast<std::size_t>(i)]);
        auto& r = records.emplace_back();
        r.source = "archive";
        r.boid = "INV-2026-" + std::to_string(100000 + url);
        r.version = "1";
        r.type = "THUMB";
        // Each URL is met here as often as it was picked above, so the index stays inside its
        // list. If records 0 and 2 share a URL whose slots were shuffled to 1, 0, record 0 gets
        // bytes=65536-131071 and record 2 gets bytes=0-65535.
        const auto slot = static_cast<unsigned long long>(slots[url][taken[url]++]);
        r.element = slot;
        r.url = "https://cdn-" + std::to_string(url % 13) + ".tavrin.example/blob/" + std::to_string(7000000 + url) +
                "?sig=Qm9vIGF0IG5pZ2h0";
        r.headers.push_back(
            {"Range", "bytes=" + std::to_string(slot * 65536) + "-" + std::to_string(slot * 65536 + 65535)});
    }
    return records;
}

}  // namespace workload
