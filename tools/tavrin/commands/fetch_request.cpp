// tavrin fetch-request: the request URL and body of a fetch.
#include "core/command.h"
#include "core/options.h"
#include "request.h"

namespace tavrin_tool {
namespace {

// Filled by parsing and then only read: Build takes it as const and works on copies where it has
// to add something.
struct FetchValues {
    std::vector<std::string> urls;
    std::vector<std::string> correlationIDs;
    unsigned long long splitTargetedSize = 0;
    bool allowPartial = false;
    bool checkVersion = false;
    RequestParts parts;
};

// Collects the URLs, pairs each with a correlation ID, converts both lists to T and has the
// library build the request. FinishRequest turns the outcome into output and exit status.
template <class T>
int Build(Context& c, const FetchValues& v) {
    using S = TavrinURLServices<T>;
    // The kept inputs stay alive to the end because FinishRequest needs them beside the converted
    // texts.
    std::vector<KeptInput> urls;
    if (!KeepInputs(c, v.urls, "access URLs", urls)) {
        return kExitBadInput;
    }
    if (urls.empty()) {
        c.Usage("no access URL given (as arguments or lines on standard input)");
        return kExitUsage;
    }
    std::vector<std::string> ids = v.correlationIDs;
    // Without --correlation-id the IDs are positions counted from 1: three URLs get "1", "2" and
    // "3". The count then always matches, so the test below can only fail for IDs given by the
    // user.
    if (ids.empty()) {
        for (std::size_t i = 0; i < urls.size(); ++i) {
            ids.push_back(std::to_string(i + 1));
        }
    }
    // IDs and URLs are paired by position, so a missing one cannot be guessed. Two IDs with three
    // URLs are refused with "(2 for 3)".
    if (ids.size() != urls.size()) {
        c.Usage("give one --correlation-id per access URL (" + std::to_string(ids.size()) + " for " +
                std::to_string(urls.size()) + ")");
        return kExitUsage;
    }
    std::vector<T> texts;
    texts.reserve(urls.size());
    for (const auto& u : urls) {
        texts.push_back(FromBytes<T>(u.text));
    }
    std::vector<T> idTexts;
    idTexts.reserve(ids.size());
    for (const auto& id : ids) {
        idTexts.push_back(FromBytes<T>(id));
    }
    // Only the library's options are set here; v.parts concerns the output and goes to
    // FinishRequest.
    typename S::FetchOptions options;
    options.splitTargetedSize = v.splitTargetedSize;
    options.allowPartial = v.allowPartial;
    options.checkVersion = v.checkVersion;
    T url;
    T body;
    // Carries the outcome of the build. The returned code is dropped on purpose, and FinishRequest
    // is given this diagnostic together with the inputs and texts.
    tavrin::Diagnostic d;
    (void)S::CreateFetchURLAndBody(texts, idTexts, url, body, options, d);
    return FinishRequest(c, v.parts, urls, texts, d, std::string(Utf8(url)), std::string(Utf8(body)));
}

class FetchRequestCommand final : public Command {
public:
    std::string Name() const override { return "fetch-request"; }
    std::string Summary() const override { return "the request URL and body of a fetch"; }
    std::string Description() const override { return kRequestAnswerWords; }
    void Declare(CLI::App& app) override {
        AddInputs(app, "URL", v_.urls, "access URLs; none or \"-\": one per line on standard input");
        AddEach(app, "--correlation-id", v_.correlationIDs, "ID", "one per access URL, in order (none: 1, 2, ...)");
        AddCount(app, "--split-targeted-size", v_.splitTargetedSize, "splitTargetedSize (0: not sent)");
        app.add_flag("--allow-partial", v_.allowPartial, "allowPartial: true");
        app.add_flag("--check-version", v_.checkVersion, "checkVersion: true");
        // The request-output options are declared by RequestParts itself, which also stores their
        // values.
        v_.parts.Declare(app, true);
    }
    // Chooses the string type for the whole run; the output is converted back to UTF-8 either way.
    int Run(Context& c) override { return c.unicode ? Build<OskUnicodeString>(c, v_) : Build<std::string>(c, v_); }

private:
    FetchValues v_;
};

}  // namespace

std::unique_ptr<Command> MakeFetchRequestCommand() {
    return std::make_unique<FetchRequestCommand>();
}

}  // namespace tavrin_tool
