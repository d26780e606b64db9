// tavrin batch-request: the request URL and body of a batch.
#include "core/command.h"
#include "core/options.h"
#include "request.h"

namespace tavrin_tool {
namespace {

// Turns a list of access URLs into the URL and body of one batch request. Run picks the string
// type from the context's unicode setting and passes the option values that Declare bound to v_ on
// to Build. Build gathers the inputs, converts each to that string type and lets the library
// compose the request, then leaves the output and the exit code to FinishRequest.
struct BatchValues {
    std::vector<std::string> urls;
    bool allowPartial = false;
    bool fallback = false;
    bool checkVersion = false;
    RequestParts parts;
};

template <class T>
int Build(Context& c, const BatchValues& v) {
    using S = TavrinURLServices<T>;
    std::vector<KeptInput> urls;
    if (!KeepInputs(c, v.urls, "access URLs", urls)) {
        return kExitBadInput;
    }
    // KeepInputs can succeed and still keep nothing, so this case ends as a usage error before a
    // request is built.
    if (urls.empty()) {
        c.Usage("no access URL given (as arguments or lines on standard input)");
        return kExitUsage;
    }
    std::vector<T> texts;
    texts.reserve(urls.size());
    for (const auto& u : urls) {
        texts.push_back(FromBytes<T>(u.text));
    }
    typename S::BatchOptions options;
    options.allowPartial = v.allowPartial;
    options.fallback = v.fallback;
    options.checkVersion = v.checkVersion;
    T url;
    T body;
    tavrin::Diagnostic d;
    (void)S::CreateBatchURLAndBody(texts, url, body, options, d);
    // The outcome travels in d, not in the dropped return code. Entry i of texts is the converted
    // entry i of urls, so both can be searched with one index.
    return FinishRequest(c, v.parts, urls, texts, d, std::string(Utf8(url)), std::string(Utf8(body)));
}

class BatchRequestCommand final : public Command {
public:
    std::string Name() const override { return "batch-request"; }
    std::string Summary() const override { return "the request URL and body of a batch"; }
    std::string Description() const override { return kRequestAnswerWords; }
    void Declare(CLI::App& app) override {
        AddInputs(app, "URL", v_.urls, "access URLs; none or \"-\": one per line on standard input");
        app.add_flag("--allow-partial", v_.allowPartial, "allowPartial: true");
        app.add_flag("--fallback", v_.fallback, "fallback: true");
        app.add_flag("--check-version", v_.checkVersion, "checkVersion: true");
        v_.parts.Declare(app, true);
    }
    int Run(Context& c) override { return c.unicode ? Build<OskUnicodeString>(c, v_) : Build<std::string>(c, v_); }

private:
    BatchValues v_;
};

}  // namespace

std::unique_ptr<Command> MakeBatchRequestCommand() {
    return std::make_unique<BatchRequestCommand>();
}

}  // namespace tavrin_tool
