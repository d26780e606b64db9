// tavrin urls-request: the body of a URLs request.
#include <sstream>

#include "core/command.h"
#include "core/options.h"
#include "request.h"

namespace tavrin_tool {
namespace {

template <class T>
int Build(Context& c, const std::vector<std::string>& args, bool fallback, const RequestParts& parts) {
    using S = TavrinURLServices<T>;
    std::vector<std::string> words;
    bool fromStdin = args.empty();
    for (const auto& a : args) {
        fromStdin = fromStdin || a == "-";
        if (a != "-") {
            words.push_back(a);
        }
    }
    if (fromStdin) {
        // Entries on standard input: one "SOURCE BOID TYPE" per line, split at blanks.
        std::vector<KeptInput> lines;
        if (!KeepInputs(c, {"-"}, "entries (SOURCE BOID TYPE)", lines)) {
            return kExitBadInput;
        }
        for (const auto& line : lines) {
            std::istringstream in(line.text);
            for (std::string w; in >> w;) {
                words.push_back(w);
            }
        }
    }
    if (words.empty() || words.size() % 3 != 0) {
        c.Usage("give entries as SOURCE BOID TYPE triples (" + std::to_string(words.size()) + " words given)");
        return kExitUsage;
    }
    std::vector<typename S::RequestedDerivedObject> entries;
    for (std::size_t i = 0; i < words.size(); i += 3) {
        entries.push_back({FromBytes<T>(words[i]), FromBytes<T>(words[i + 1]), FromBytes<T>(words[i + 2])});
    }
    typename S::URLsRequestOptions options;
    options.fallback = fallback;
    T body;
    const long r = S::CreateURLsRequestBody(entries, body, options);
    if (r != tavrin::kOk) {
        c.Complain("entries", "the body could not be built", r);
        return kExitBadInput;
    }
    WriteRequest(c, parts, nullptr, std::string(Utf8(body)));
    return kExitOk;
}

class URLsRequestCommand final : public Command {
public:
    std::string Name() const override { return "urls-request"; }
    std::string Summary() const override { return "the body of a URLs request"; }
    std::string Description() const override {
        return "The answer is {\"url\": null, \"body\": BODY}: the URLs request goes to a URL of the "
               "application's. Entries come as SOURCE BOID TYPE triples of arguments, or one triple per line on "
               "standard input.";
    }
    void Declare(CLI::App& app) override {
        AddInputs(app, "ENTRY", words_, "SOURCE BOID TYPE, repeated; none or \"-\": one triple per line on stdin");
        app.add_flag("--fallback", fallback_, "ask the service to fall back");
        parts_.Declare(app, false);
    }
    int Run(Context& c) override {
        return c.unicode ? Build<OskUnicodeString>(c, words_, fallback_, parts_)
                         : Build<std::string>(c, words_, fallback_, parts_);
    }

private:
    std::vector<std::string> words_;
    bool fallback_ = false;
    RequestParts parts_;
};

}  // namespace

std::unique_ptr<Command> MakeURLsRequestCommand() {
    return std::make_unique<URLsRequestCommand>();
}

}  // namespace tavrin_tool
