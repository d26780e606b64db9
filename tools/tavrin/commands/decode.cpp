// tavrin decode: a service answer's records.
#include "core/answer_text.h"
#include "core/command.h"
#include "core/failure.h"
#include "core/options.h"
#include "core/reasons.h"
#include "records.h"

namespace tavrin_tool {
namespace {

// The arrays of each kind of answer, in the order they are written.
std::vector<std::string> ListsOf(const std::string& kind) {
    // These names are both the json keys and the shape of a refused answer, so they must match the
    // lists that DecodeURLs, DecodeFetch and DecodeBatch write, in the same order.
    if (kind == "urls") {
        return {"urls"};
    }
    if (kind == "fetch") {
        return {"ticketWrappers", "filesNotFound", "inaccurateFiles"};
    }
    // A kind that is neither "urls" nor "fetch" counts as batch, just as in Decode's dispatch; a
    // new kind needs its own branch in both places, and its word in ArgumentWords and Declare.
    return {"files"};
}

// Writes the records of one array of the answer: in json as the member
// `list` of the answer's object; in ndjson one record a line (tagged with
// its list when the answer has several).
template <class T, class Record>
void WriteList(Context& c, JsonOut& j, const std::string& list, bool tagged, const std::vector<Record>& records) {
    using R = Records<T>;
    // In json the caller must already have opened the answer's object with Begin, since a key is
    // written here. An empty list still gives its key.
    if (c.format == Format::kJson) {
        j.Key(list);
        R::WriteList(j, records);
        return;
    }
    // In ndjson each record is a value of its own, ended by EndValue, so an empty list writes
    // nothing.
    for (const auto& r : records) {
        j.StartObject();
        // The tag comes ahead of the record's own members: a fetch record starts with "list":
        // "ticketWrappers", for example.
        if (tagged) {
            j.Member("list", list);
        }
        typename R::JsonVisitor v{j};
        R::Visit(r, v);
        j.EndObject();
        j.EndValue();
    }
}

// The answer's object around its lists, in json.
void Begin(const Context& c, JsonOut& j) {
    // Begin and End test the same format, so a call to one needs the other; in ndjson both do
    // nothing, as no object surrounds the records.
    if (c.format == Format::kJson) {
        j.StartObject();
    }
}
void End(const Context& c, JsonOut& j) {
    if (c.format == Format::kJson) {
        j.EndObject();
        j.EndValue();
    }
}

// Decodes the whole answer before writing anything. On a failure it returns the result code with
// the output untouched, which lets Decode write the refusal in its place; DecodeFetch and
// DecodeBatch keep the same rule.
template <class T>
long DecodeURLs(Context& c, JsonOut& j, const T& text, tavrin::Diagnostic& d) {
    using S = TavrinURLServices<T>;
    std::vector<typename S::URLOnObject> records;
    const long r = S::DecodeURLsRequestAnswer(text, records, d);
    if (r != tavrin::kOk) {
        return r;
    }
    if (c.format == Format::kText) {
        Records<T>::TableOf(records, {"source", "boid", "type", "version", "element", "derivedVersion", "url"})
            .WriteTo(c.out);
    } else {
        Begin(c, j);
        WriteList<T>(c, j, "urls", false, records);
        End(c, j);
    }
    return r;
}

template <class T>
long DecodeFetch(Context& c, JsonOut& j, const T& text, tavrin::Diagnostic& d) {
    using S = TavrinURLServices<T>;
    using R = Records<T>;
    std::vector<typename S::OrvelMedia> medias;
    std::vector<typename S::FetchObject> objects;
    std::vector<typename S::InaccurateObject> inaccurate;
    // One call fills the three lists together, so a failure here means that none of them is shown.
    const long r = S::DecodeFetchAnswer(text, medias, objects, inaccurate, d);
    if (r != tavrin::kOk) {
        return r;
    }
    // The text form writes its three headings even when a table has no records, and leaves j
    // unused.
    if (c.format == Format::kText) {
        c.out.Write("ticket wrappers\n");
        R::TableOf(medias, {"ticket", "url"}).WriteTo(c.out);
        c.out.Write("\nfiles not found\n");
        R::TableOf(objects, {"correlationID", "source", "boid", "type", "emptyReason"}).WriteTo(c.out);
        c.out.Write("\ninaccurate files\n");
        R::TableOf(inaccurate, {"correlationID", "source", "boid", "derivedVersion", "updatedAccessURL"})
            .WriteTo(c.out);
        return r;
    }
    // This order has to stay that of ListsOf, so that an accepted and a refused answer have their
    // keys in the same places.
    Begin(c, j);
    WriteList<T>(c, j, "ticketWrappers", true, medias);
    WriteList<T>(c, j, "filesNotFound", true, objects);
    WriteList<T>(c, j, "inaccurateFiles", true, inaccurate);
    End(c, j);
    return r;
}

template <class T>
long DecodeBatch(Context& c, JsonOut& j, const T& text, tavrin::Diagnostic& d) {
    using S = TavrinURLServices<T>;
    std::vector<typename S::DynamicURLOnObject> records;
    const long r = S::DecodeBatchAnswer(text, records, d);
    if (r != tavrin::kOk) {
        return r;
    }
    if (c.format == Format::kText) {
        Records<T>::TableOf(records, {"boid", "type", "element", "url", "headers"}).WriteTo(c.out);
    } else {
        Begin(c, j);
        WriteList<T>(c, j, "files", false, records);
        End(c, j);
    }
    return r;
}

template <class T>
int Decode(Context& c, const std::string& kind, const std::string& name) {
    // Writes each list of this kind as an empty array. Both refusals below take it, so a script
    // reading json finds the same keys whether or not the answer was decoded.
    const auto empty = [&kind](JsonOut& j) {
        for (const auto& list : ListsOf(kind)) {
            j.Key(list);
            j.StartArray();
            j.EndArray();
        }
    };
    std::string bytes;
    int error = 0;
    if (!ReadWhole(c, name, bytes, &error)) {
        WriteRefusal(c, FileRefusal(name, error), false, empty);
        return kExitBadInput;
    }
    // Only empty standard input is a usage error; an empty named file goes on to the decoder,
    // which judges it like any other answer.
    if (name == "-" && bytes.empty()) {
        c.Usage("no answer given (a FILE, or the answer on standard input)");
        return kExitUsage;
    }
    // This has to look at the bytes before the next line moves them away; the finding is kept for
    // the warning at the end.
    const TextAfterAnswer after = FindTextAfterAnswer(bytes);
    const T text = FromOwnedBytes<T>(std::move(bytes));  // the answer is held once
    tavrin::Diagnostic d;
    long r = tavrin::kOk;
    {
        // Nothing is written of a refused answer: its shape is written below.
        JsonOut j(c.out, c.Pretty());
        r = kind == "urls"    ? DecodeURLs(c, j, text, d)
            : kind == "fetch" ? DecodeFetch(c, j, text, d)
                              : DecodeBatch(c, j, text, d);
    }
    // The text must still be alive here, because the description of the failure is made from it
    // together with the diagnostic.
    if (r != tavrin::kOk) {
        FileFailure(c, name, DescribeAnswerFailure(kind, d, text), r, false, empty);
        return kExitBadInput;
    }
    // Text after the answer does not refuse it: the records are already written, and the exit code
    // stays kExitOk.
    WarnOfTextAfterAnswer(c, FileName(name), after);
    return kExitOk;
}

class DecodeCommand final : public Command {
public:
    std::string Name() const override { return "decode"; }
    std::string Summary() const override { return "a service answer's records"; }
    std::string Description() const override {
        return "urls gives {\"urls\": [...]}, fetch {\"ticketWrappers\": [...], \"filesNotFound\": [...], "
               "\"inaccurateFiles\": [...]}, batch {\"files\": [...]}; a refused answer gives the same object with "
               "its arrays empty and \"error\": {\"input\", \"error\", \"code\"}. With --format ndjson, one record a "
               "line (fetch's tagged with \"list\": the array it belongs to), or the failure alone.";
    }
    std::vector<std::string> ArgumentWords(const std::string& argument) const override {
        return argument == "KIND" ? std::vector<std::string>{"urls", "fetch", "batch"} : std::vector<std::string>{};
    }
    void Declare(CLI::App& app) override {
        AddChoice(app, "KIND", kind_, {"urls", "fetch", "batch"}, "the kind of answer")->required();
        AddArgument(app, "FILE", file_, "the answer; none or \"-\": standard input");
    }
    int Run(Context& c) override {
        return c.unicode ? Decode<OskUnicodeString>(c, kind_, file_) : Decode<std::string>(c, kind_, file_);
    }

private:
    std::string kind_;
    // Leaving FILE out is thus the same as giving "-", the name Decode checks for when its input
    // is empty.
    std::string file_ = "-";
};

}  // namespace

std::unique_ptr<Command> MakeDecodeCommand() {
    return std::make_unique<DecodeCommand>();
}

}  // namespace tavrin_tool
