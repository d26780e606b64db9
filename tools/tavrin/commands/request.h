// What the request builders share: their inputs kept with where they came
// from, the {"url", "body"} answer, and the explanation of a refusal.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/failure.h"
#include "core/reasons.h"

namespace tavrin_tool {

// What fetch-request and batch-request answer, for their help.
inline constexpr const char* kRequestAnswerWords =
    "The answer is {\"url\": URL, \"body\": BODY}. The request goes to the host of the first access URL; "
    "a warning says so when the URLs name more than one.";

// One input of a request, kept for the whole request.
struct KeptInput {
    std::string text;
    std::size_t line = 0;
    std::string Where() const { return tavrin_tool::Where(InputLine{text, line}); }
};

// Every input, from the arguments and standard input; false when standard
// input could not be read.
bool KeepInputs(Context& c, const std::vector<std::string>& args, const std::string& what,
                std::vector<KeptInput>& inputs);

// --body and --url: print only that part of the request, raw.
struct RequestParts {
    bool bodyOnly = false;
    bool urlOnly = false;
    void Declare(CLI::App& app, bool withURL);
};

// Writes a built request: {"url": …, "body": …} (url null when the request
// has none of its own), or one part raw, or for --format text
// "POST URL", a blank line and the body.
void WriteRequest(Context& c, const RequestParts& parts, const std::string* url, const std::string& body);

// Warns when the access URLs name more than one host: the request goes to the
// first one's.
void WarnOfHosts(const Context& c, const std::vector<KeptInput>& urls, const std::string& requestURL);

// Says which access URL made a fetch or batch request fail (d, the
// builder's Diagnostic; urlReason, why that URL was refused); what stands for
// it in the answer.
Refusal ExplainRefusedRequest(const Context& c, const std::vector<KeptInput>& urls, const tavrin::Diagnostic& d,
                              const std::string& urlReason);
// The same from the library's texts of the URLs, as the builder read them.
template <class T>
Refusal ExplainRequestFailure(const Context& c, const std::vector<KeptInput>& urls, const std::vector<T>& texts,
                              const tavrin::Diagnostic& d) {
    const bool one = d.index < urls.size() && d.index < texts.size();
    return ExplainRefusedRequest(c, urls, d, one ? DescribeURLFailure(urls[d.index].text, texts[d.index], d) : "");
}

// The answer of a request that could not be built: {"url": null, "body":
// null, "error": FAILURE} in json, the failure alone in ndjson, nothing in
// text or for --body and --url.
void WriteRequestRefusal(Context& c, const RequestParts& parts, const Refusal& refusal);

// A request built from urls: written, with a warning when the URLs name
// several hosts; the exit status.
int FinishBuiltRequest(Context& c, const RequestParts& parts, const std::vector<KeptInput>& urls,
                       const std::string& requestURL, const std::string& body);

// The end of a fetch or batch request built from the texts of urls, as the
// builder's Diagnostic d tells: the refusal explained, or the request
// written; the exit status.
template <class T>
int FinishRequest(Context& c, const RequestParts& parts, const std::vector<KeptInput>& urls,
                  const std::vector<T>& texts, const tavrin::Diagnostic& d, const std::string& requestURL,
                  const std::string& body) {
    if (d.result != tavrin::kOk) {
        WriteRequestRefusal(c, parts, ExplainRequestFailure(c, urls, texts, d));
        return kExitBadInput;
    }
    return FinishBuiltRequest(c, parts, urls, requestURL, body);
}

}  // namespace tavrin_tool
