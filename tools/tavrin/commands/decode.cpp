// tavrin decode: a service answer's records.
#include "core/answer_stream.h"
#include "core/command.h"
#include "core/failure.h"
#include "core/options.h"
#include "core/reasons.h"
#include "records.h"

namespace tavrin_tool {
namespace {

template <class T>
int Decode(Context& c, const std::string& kind, const std::string& name) {
    using S = TavrinURLServices<T>;
    using R = Records<T>;
    std::string bytes;
    if (!ReadWhole(c, name, bytes)) {
        return kExitBadInput;
    }
    const T text = FromOwnedBytes<T>(std::move(bytes));  // the answer is held once
    JsonOut j(c.out, c.Pretty());
    const bool json = c.format != Format::kText;
    long r = tavrin::kOk;
    if (kind == "urls") {
        std::vector<typename S::URLOnObject> records;
        r = S::DecodeURLsRequestAnswer(text, records);
        if (r == tavrin::kOk && json) {
            j.StartObject();
            j.Key("urls");
            R::WriteList(j, records);
            j.EndObject();
        } else if (r == tavrin::kOk) {
            R::TableOf(records, {"source", "boid", "type", "version", "element", "derivedVersion", "url"})
                .WriteTo(c.out);
        }
    } else if (kind == "fetch") {
        std::vector<typename S::OrvelMedia> medias;
        std::vector<typename S::FetchObject> objects;
        std::vector<typename S::InaccurateObject> inaccurate;
        r = S::DecodeFetchAnswer(text, medias, objects, inaccurate);
        if (r == tavrin::kOk && json) {
            j.StartObject();
            j.Key("ticketWrappers");
            R::WriteList(j, medias);
            j.Key("filesNotFound");
            R::WriteList(j, objects);
            j.Key("inaccurateFiles");
            R::WriteList(j, inaccurate);
            j.EndObject();
        } else if (r == tavrin::kOk) {
            c.out.Write("ticket wrappers\n");
            R::TableOf(medias, {"ticket", "url"}).WriteTo(c.out);
            c.out.Write("\nfiles not found\n");
            R::TableOf(objects, {"correlationID", "source", "boid", "type", "emptyReason"}).WriteTo(c.out);
            c.out.Write("\ninaccurate files\n");
            R::TableOf(inaccurate, {"correlationID", "source", "boid", "derivedVersion", "updatedAccessURL"})
                .WriteTo(c.out);
        }
    } else {
        std::vector<typename S::DynamicURLOnObject> records;
        r = S::DecodeBatchAnswer(text, records);
        if (r == tavrin::kOk && json) {
            j.StartObject();
            j.Key("files");
            R::WriteList(j, records);
            j.EndObject();
        } else if (r == tavrin::kOk) {
            R::TableOf(records, {"boid", "type", "element", "url", "headers"}).WriteTo(c.out);
        }
    }
    if (r != tavrin::kOk) {
        FileFailure(c, name, DescribeAnswerFailure(kind, r), r);
        return kExitBadInput;
    }
    if (json) {
        j.EndValue();
    }
    return kExitOk;
}

class DecodeCommand final : public Command {
public:
    std::string Name() const override { return "decode"; }
    std::string Summary() const override { return "a service answer's records"; }
    std::string Description() const override {
        return "urls gives {\"urls\": [...]}, fetch {\"ticketWrappers\": [...], \"filesNotFound\": [...], "
               "\"inaccurateFiles\": [...]}, batch {\"files\": [...]}; with --format ndjson the same on one line.";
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
    std::string file_ = "-";
};

}  // namespace

std::unique_ptr<Command> MakeDecodeCommand() {
    return std::make_unique<DecodeCommand>();
}

}  // namespace tavrin_tool
