#include "delivery.h"

#include <map>
#include <utility>

#include "core/messages.h"

namespace tavrin_tool {

namespace {

using Services = TavrinURLServices<std::string>;
using Object = Services::RequestedObject;

// The object an access URL names, as its batch body says it: the body of a
// batch request of that URL alone, read back by the answer's decoder.
std::optional<Object> ObjectOf(const std::string& url) {
    std::string requestUrl;
    std::string body;
    std::vector<Services::DynamicURLOnObject> read;
    if (Services::CreateBatchURLAndBody({url}, requestUrl, body, Services::kDefaultBatchOptions) != tavrin::kOk ||
        Services::DecodeBatchAnswer(body, read) != tavrin::kOk || read.size() != 1) {
        return std::nullopt;
    }
    return static_cast<const Object&>(read.front());
}

bool Agree(const std::string& a, const std::string& b) {
    return a.empty() || b.empty() || a == b;
}

// The same object: the same source and boid, the same element or none on
// both sides (an element is a piece of the object), and no other version or
// type where both give one. File names and formats are not compared: a
// service may give them decoded or derived. `element`: compare elements
// (filesNotFound entries carry none).
bool SameObject(const Object& asked, const Object& got, bool element) {
    return asked.source == got.source && asked.boid == got.boid && Agree(asked.version, got.version) &&
           Agree(asked.type, got.type) && (!element || asked.element == got.element);
}

// The access URLs by (source, boid), for records to find theirs quickly.
class Asked {
public:
    explicit Asked(const std::vector<KeptInput>& urls) {
        objects_.reserve(urls.size());
        for (std::size_t i = 0; i < urls.size(); ++i) {
            objects_.push_back(ObjectOf(urls[i].text));
            if (objects_.back()) {
                byName_[{objects_.back()->source, objects_.back()->boid}].push_back(i);
            }
        }
    }
    // Each access URL `got` stands for, in order.
    std::vector<std::size_t> Matching(const Object& got, bool element) const {
        std::vector<std::size_t> found;
        const auto it = byName_.find({got.source, got.boid});
        if (got.source.empty() || got.boid.empty() || it == byName_.end()) {
            return found;
        }
        for (const std::size_t i : it->second) {
            if (SameObject(*objects_[i], got, element)) {
                found.push_back(i);
            }
        }
        return found;
    }

private:
    std::vector<std::optional<Object>> objects_;
    std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> byName_;
};

}  // namespace

Delivery MapDelivery(const std::vector<KeptInput>& urls, const std::vector<Services::DynamicURLOnObject>& records,
                     std::string_view answer) {
    Delivery d;
    d.inputs.resize(urls.size());
    d.inputOf.resize(records.size());
    const Asked asked(urls);
    for (std::size_t r = 0; r < records.size(); ++r) {
        for (const std::size_t i : asked.Matching(records[r], true)) {
            d.inputs[i].delivered = true;
            if (!d.inputOf[r]) {
                d.inputOf[r] = i;
            }
        }
    }
    for (auto& input : d.inputs) {
        if (!input.delivered) {
            input.reason = "not delivered: the service's answer has no record of it";
        }
    }
    // What the service says of those it did not deliver.
    std::vector<Services::OrvelMedia> medias;
    std::vector<Services::FetchObject> notFound;
    if (Services::DecodeFetchAnswer(std::string(answer), medias, notFound) != tavrin::kOk) {
        return d;
    }
    std::vector<bool> said(urls.size(), false);
    for (const auto& f : notFound) {
        for (const std::size_t i : asked.Matching(f, false)) {
            if (!d.inputs[i].delivered && !said[i]) {
                said[i] = true;
                d.inputs[i].reason = "not delivered: the service says it is not found" +
                                     (f.emptyReason.empty() ? std::string() : " (" + Shown(f.emptyReason) + ")");
            }
        }
    }
    return d;
}

Delivery NothingDelivered(std::size_t urls, const std::string& reason) {
    Delivery d;
    d.inputs.assign(urls, {false, "not delivered: " + reason});
    return d;
}

}  // namespace tavrin_tool
