// Every entry of a batch answer accounted for. The library's decoder makes a
// record of each entry of "files" that names an object, and skips the rest
// without a word: an entry whose "url" is a number, null, a list or an
// object, an entry that is no object (and every one after it, where its
// reading stops). And it passes on an entry whose "headers" is no list, or
// holds a header without a value, as a record asking for no range: its whole
// resource. A second, lenient look at the answer's text (a JSON reader of
// its own) finds each entry, lines the records up with the entries they
// came from (each entry decoded alone by the library says whether it made
// one), and names every entry that cannot be downloaded, so that none is
// dropped and none fetches what it did not ask.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <TavrinURLServices.h>

namespace tavrin_tool {

struct AnswerEntries {
    // The entry of "files" each record kept came from, in record order.
    std::vector<std::size_t> entryOf;
    // The entry each record came from as the decoder made them, before those
    // of refused entries were taken out.
    std::vector<std::size_t> decodedEntry;
    // The entries that give no record to download, in entry order, and why.
    struct Refused {
        std::size_t entry = 0;
        std::string reason;
    };
    std::vector<Refused> refused;
    std::size_t count = 0;  // entries of "files"
};

// Lines `records`, as DecodeBatchAnswer made them from `answer`, up with the
// answer's entries, and takes out of `records` those of entries that cannot
// be downloaded (their reasons in `entries.refused`). False, with `records`
// untouched and `entries` holding each record's index as its entry, when
// the answer is no JSON this reader reads, or its entries do not line up
// with the records: then nothing can be said of the entries without one.
bool AccountEntries(std::string_view answer, std::vector<TavrinURLServices<std::string>::DynamicURLOnObject>& records,
                    AnswerEntries& entries);

}  // namespace tavrin_tool
