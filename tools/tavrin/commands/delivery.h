// What the service delivered of each access URL of `tavrin get`: the records
// of its answer mapped back to the access URLs they stand for, and the URLs
// it left out, with its own reason where its answer gives one
// ("filesNotFound"). A record stands for an access URL when they name the
// same object: the same source and boid, the same element (or none on both
// sides), and no other version or type where both give one, as each access
// URL's own batch body (CreateBatchURLAndBody) and the answer's records
// (DecodeBatchAnswer) read them. File names and formats are not compared:
// a service may give them decoded or derived from the object.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <TavrinURLServices.h>

#include "request.h"

namespace tavrin_tool {

struct Delivery {
    struct Input {
        bool delivered = false;
        std::string reason;  // not delivered: why, in words
    };
    std::vector<Input> inputs;  // one per access URL, in order
    // The access URL each record of the answer stands for (the first, when
    // several name the same object); none: it names no URL asked for.
    std::vector<std::optional<std::size_t>> inputOf;
};

// Maps `records` (all the answer's, as decoded) back to `urls`; `answer` is
// read for its "filesNotFound" entries.
Delivery MapDelivery(const std::vector<KeptInput>& urls,
                     const std::vector<TavrinURLServices<std::string>::DynamicURLOnObject>& records,
                     std::string_view answer);

// No record came at all (the batch request failed, or its answer could not
// be read): every access URL is undelivered, for `reason`.
Delivery NothingDelivered(std::size_t urls, const std::string& reason);

}  // namespace tavrin_tool
