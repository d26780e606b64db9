#include "answer_entries.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <utility>

namespace tavrin_tool {

namespace {

using Services = TavrinURLServices<std::string>;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The kind of a JSON value, as the reasons name it.
enum class Kind : std::uint8_t { kAbsent, kString, kNumber, kNull, kBool, kList, kObject };

const char* Words(Kind k) {
    switch (k) {
        case Kind::kNumber: return "a number";
        case Kind::kNull: return "null";
        case Kind::kBool: return "true or false";
        case Kind::kList: return "a list";
        case Kind::kObject: return "an object";
        case Kind::kString:
        case Kind::kAbsent: break;
    }
    return "a string";
}

// What the look found of one entry of "files".
struct EntryLook {
    bool object = false;
    std::size_t begin = 0;  // its text, when an object
    std::size_t end = 0;
    Kind url = Kind::kAbsent;      // of its first "url" member
    Kind headers = Kind::kAbsent;  // of its first "headers" member
    std::size_t header = kNone;    // the first header that is not a name and a value
    const char* headerWhy = "";
};

// A SAX handler over the answer: the top-level object's first "files"
// member, and, when it is a list, the facts of each of its entries. Parsed
// iteratively (no recursion, whatever the nesting), so the reader calls
// StartObject and EndObject with the stream at the bracket itself.
class Look : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Look> {
public:
    explicit Look(const rapidjson::MemoryStream& stream) : stream_(stream) {}

    bool Null() { return Value(Kind::kNull); }
    bool Bool(bool) { return Value(Kind::kBool); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return Value(Kind::kNumber); }
    bool Int(int) { return Value(Kind::kNumber); }
    bool Uint(unsigned) { return Value(Kind::kNumber); }
    bool Int64(std::int64_t) { return Value(Kind::kNumber); }
    bool Uint64(std::uint64_t) { return Value(Kind::kNumber); }
    bool Double(double) { return Value(Kind::kNumber); }
    bool String(const char*, rapidjson::SizeType, bool) { return Value(Kind::kString); }
    bool StartObject() {
        Value(Kind::kObject);
        if (inFiles_ && depth_ == filesDepth_ && !entries_.empty()) {
            entries_.back().begin = stream_.Tell();
        }
        ++depth_;
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        --depth_;
        if (inFiles_ && depth_ == filesDepth_ && !entries_.empty()) {
            entries_.back().end = stream_.Tell() + 1;
        } else if (inHeaders_ && depth_ == headersDepth_) {
            EndHeader();
        }
        return true;
    }
    bool StartArray() {
        Value(Kind::kList);
        ++depth_;
        if (filesNext_) {
            filesNext_ = false;
            inFiles_ = true;
            filesDepth_ = depth_;
        } else if (headersNext_) {
            headersNext_ = false;
            inHeaders_ = true;
            headersDepth_ = depth_;
            headerCount_ = 0;
        }
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        if (inHeaders_ && depth_ == headersDepth_) {
            inHeaders_ = false;
        }
        if (inFiles_ && depth_ == filesDepth_) {
            done_ = true;
            return false;  // the rest of the answer is not needed
        }
        --depth_;
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType size, bool) {
        const std::string_view key(text, size);
        if (depth_ == 1 && !sawFiles_ && key == "files") {
            filesKey_ = true;
        } else if (inFiles_ && depth_ == filesDepth_ + 1) {
            member_ = key == "url" ? 1 : key == "headers" ? 2 : 0;
        } else if (inHeaders_ && depth_ == headersDepth_ + 1) {
            headerMember_ = key == "name" ? 1 : key == "value" ? 2 : 0;
        }
        return true;
    }

    bool done() const { return done_; }
    bool sawFiles() const { return sawFiles_; }
    std::vector<EntryLook>& entries() { return entries_; }

private:
    // Every value, before a container it opens is entered.
    bool Value(Kind k) {
        if (depth_ == 1 && filesKey_) {
            filesKey_ = false;
            sawFiles_ = true;
            filesNext_ = k == Kind::kList;
        } else if (inFiles_ && depth_ == filesDepth_) {
            entries_.emplace_back();
            entries_.back().object = k == Kind::kObject;
            sawUrl_ = false;
            sawHeaders_ = false;
        } else if (inFiles_ && depth_ == filesDepth_ + 1 && !entries_.empty()) {
            EntryMember(k);
        } else if (inHeaders_ && depth_ == headersDepth_) {
            headerIsObject_ = k == Kind::kObject;
            name_ = Kind::kAbsent;
            value_ = Kind::kAbsent;
            headerIndex_ = headerCount_++;
            if (!headerIsObject_) {
                BadHeader("is not a name and a value");
            }
        } else if (inHeaders_ && depth_ == headersDepth_ + 1 && headerIsObject_) {
            Kind& slot = headerMember_ == 1 ? name_ : value_;
            if (headerMember_ != 0 && slot == Kind::kAbsent) {
                slot = k;
            }
            headerMember_ = 0;
        }
        return true;
    }
    void EntryMember(Kind k) {
        EntryLook& e = entries_.back();
        if (member_ == 1 && !sawUrl_) {
            sawUrl_ = true;
            e.url = k;
        } else if (member_ == 2 && !sawHeaders_) {
            sawHeaders_ = true;
            e.headers = k;
            headersNext_ = k == Kind::kList;
        }
        member_ = 0;
    }
    void EndHeader() {
        if (name_ != Kind::kString) {
            BadHeader("has no name");
        } else if (value_ != Kind::kString) {
            BadHeader("has no value");
        }
    }
    void BadHeader(const char* why) {
        EntryLook& e = entries_.back();
        if (e.header == kNone) {
            e.header = headerIndex_;
            e.headerWhy = why;
        }
    }

    const rapidjson::MemoryStream& stream_;
    std::vector<EntryLook> entries_;
    std::size_t depth_ = 0;
    bool filesKey_ = false;   // the top-level key just read is the first "files"
    bool sawFiles_ = false;   // the top-level object has a "files" member
    bool filesNext_ = false;  // the list about to open is "files"
    bool inFiles_ = false;
    std::size_t filesDepth_ = 0;  // the depth inside "files": its entries are read there
    bool done_ = false;
    int member_ = 0;  // of the entry's member being read: 1 "url", 2 "headers"
    bool sawUrl_ = false;
    bool sawHeaders_ = false;
    bool headersNext_ = false;
    bool inHeaders_ = false;
    std::size_t headersDepth_ = 0;
    std::size_t headerCount_ = 0;  // header entries seen in the entry's list
    std::size_t headerIndex_ = 0;  // of the one being read
    bool headerIsObject_ = false;
    int headerMember_ = 0;  // 1 "name", 2 "value"
    Kind name_ = Kind::kAbsent;
    Kind value_ = Kind::kAbsent;
};

// Why an entry the decoder reads cannot be downloaded; empty when it can.
std::string Why(const EntryLook& e) {
    if (e.url == Kind::kAbsent) {
        return "it has no url";
    }
    if (e.url != Kind::kString) {
        return std::string("its url is ") + Words(e.url) + ", not a text";
    }
    if (e.headers != Kind::kAbsent && e.headers != Kind::kList) {
        return std::string("its headers are ") + Words(e.headers) + ", not a list of names and values";
    }
    if (e.header != kNone) {
        return "its header " + std::to_string(e.header) + " " + e.headerWhy;
    }
    return {};
}

// Whether the decoder makes a record of the entry's text alone.
bool MakesRecord(std::string_view entry) {
    std::string alone = "{\"files\":[";
    alone += entry;
    alone += "]}";
    std::vector<Services::DynamicURLOnObject> records;
    return Services::DecodeBatchAnswer(alone, records) == tavrin::kOk && records.size() == 1;
}

// Each record its own entry: nothing can be said of the entries.
bool Unaccounted(std::size_t records, AnswerEntries& entries) {
    entries = AnswerEntries();
    entries.count = records;
    for (std::size_t i = 0; i < records; ++i) {
        entries.entryOf.push_back(i);
        entries.decodedEntry.push_back(i);
    }
    return false;
}

}  // namespace

bool AccountEntries(std::string_view answer, std::vector<Services::DynamicURLOnObject>& records,
                    AnswerEntries& entries) {
    rapidjson::MemoryStream stream(answer.data(), answer.size());
    Look look(stream);
    rapidjson::Reader reader;
    reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(stream, look);
    if (!look.done()) {
        return Unaccounted(records.size(), entries);
    }
    entries = AnswerEntries();
    entries.count = look.entries().size();
    std::vector<bool> drop(records.size(), false);
    std::size_t r = 0;
    std::size_t stop = kNone;  // the first entry that is no object: the decoder reads none after it
    for (std::size_t k = 0; k < look.entries().size(); ++k) {
        const EntryLook& e = look.entries()[k];
        if (stop != kNone || !e.object) {
            stop = stop == kNone ? k : stop;
            entries.refused.push_back({k, k == stop
                                              ? "it is not an object"
                                              : "it follows entry " + std::to_string(stop) +
                                                    ", which is not an object, where the answer's reading stops"});
            continue;
        }
        const std::string why = Why(e);
        if (!MakesRecord(answer.substr(e.begin, e.end - e.begin))) {
            entries.refused.push_back({k, why.empty() ? "it names no object" : why});
            continue;
        }
        if (r == records.size()) {
            return Unaccounted(records.size(), entries);
        }
        entries.decodedEntry.push_back(k);
        if (why.empty()) {
            entries.entryOf.push_back(k);
        } else {
            drop[r] = true;
            entries.refused.push_back({k, why});
        }
        ++r;
    }
    if (r != records.size()) {
        return Unaccounted(records.size(), entries);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (drop[i]) {
            continue;
        }
        if (kept != i) {
            records[kept] = std::move(records[i]);  // never onto itself, which may leave it empty
        }
        ++kept;
    }
    records.resize(kept);
    return true;
}

}  // namespace tavrin_tool
