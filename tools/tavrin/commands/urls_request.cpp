// tavrin urls-request: the body of a URLs request.
#include <sstream>

#include "core/command.h"
#include "core/options.h"
#include "request.h"

namespace tavrin_tool {
namespace {

// The blank-separated words of a line.
std::vector<std::string> Words(const std::string& line) {
    // Extraction skips runs of whitespace, tabs and a trailing carriage return included, so a line
    // with CRLF still splits cleanly and a blank line gives no words.
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// One entry: SOURCE BOID TYPE.
using Entry = std::vector<std::string>;

// The entries of the arguments (triples; "-" for standard input) and of
// standard input (one a line). False, with the status, when one is refused.
bool TakeEntries(Context& c, const std::vector<std::string>& args, const RequestParts& parts,
                 std::vector<Entry>& entries, int& status) {
    // Triples from the arguments come first and those of standard input after them, wherever "-"
    // stands: "S 1 - T" is the triple S 1 T, then the lines. A second "-" changes nothing, as the
    // input is read once. status is written only when the result is false.
    std::vector<std::string> words;
    bool fromStdin = args.empty();
    for (const auto& a : args) {
        fromStdin = fromStdin || a == "-";
        if (a != "-") {
            words.push_back(a);
        }
    }
    // Checked before standard input is read, so a wrong count fails without waiting for it. No
    // words at all passes, as 0 is a multiple of 3.
    if (words.size() % 3 != 0) {
        c.Usage("give entries as SOURCE BOID TYPE triples (" + std::to_string(words.size()) + " words given)");
        status = kExitUsage;
        return false;
    }
    for (std::size_t i = 0; i < words.size(); i += 3) {
        entries.push_back({words[i], words[i + 1], words[i + 2]});
    }
    std::vector<KeptInput> lines;
    if (fromStdin && !KeepInputs(c, {"-"}, "entries (SOURCE BOID TYPE)", lines)) {
        status = kExitBadInput;
        return false;
    }
    for (const auto& line : lines) {
        Entry entry = Words(line.text);
        if (entry.size() != 3) {
            // A line is one entry: words are never taken across lines. A
            // line that is no entry is malformed input, as an access URL that
            // cannot be read is: E_FAIL.
            const std::string reason = "a line holds one entry, SOURCE BOID TYPE, not " + std::to_string(entry.size()) +
                                       (entry.size() == 1 ? " word" : " words");
            // The same reason goes to standard error and into the answer, so a caller reading only
            // the JSON learns it too. The first bad line ends the command; nothing is built from
            // the good ones.
            c.Complain(line.Where(), reason, tavrin::kFail);
            WriteRequestRefusal(c, parts, Refusal{line.text, line.line, reason, CodeName(tavrin::kFail)});
            status = kExitBadInput;
            return false;
        }
        entries.push_back(std::move(entry));
    }
    // Reached only when standard input was asked for and gave no line, since any argument words
    // have made an entry by now.
    if (entries.empty()) {
        c.Usage("no entry given (SOURCE BOID TYPE as arguments, or one a line on standard input)");
        status = kExitUsage;
        return false;
    }
    return true;
}

// T is the string type of the library's interface. Words are converted to it on the way in and the
// body back to UTF-8 on the way out, so both variants write through the same WriteRequest.
template <class T>
int Build(Context& c, const std::vector<std::string>& args, bool fallback, const RequestParts& parts) {
    using S = TavrinURLServices<T>;
    std::vector<Entry> taken;
    int status = kExitOk;
    if (!TakeEntries(c, args, parts, taken, status)) {
        return status;
    }
    std::vector<typename S::RequestedDerivedObject> entries;
    entries.reserve(taken.size());
    // TakeEntries lets through only entries of three words, so these indexes are in range. The
    // order must match the fields of RequestedDerivedObject, which are filled by position.
    for (const auto& e : taken) {
        entries.push_back({FromBytes<T>(e[0]), FromBytes<T>(e[1]), FromBytes<T>(e[2])});
    }
    typename S::URLsRequestOptions options;
    options.fallback = fallback;
    T body;
    const long r = S::CreateURLsRequestBody(entries, body, options);
    if (r != tavrin::kOk) {
        c.Complain("entries", "the body could not be built", r);
        WriteRequestRefusal(c, parts, Refusal{"entries", 0, "the body could not be built", CodeName(r)});
        return kExitBadInput;
    }
    WriteRequest(c, parts, nullptr, std::string(Utf8(body)));
    return kExitOk;
}

// Declare binds the fields to the parser and Run reads them, so the object must outlive the parse
// between the two.
class URLsRequestCommand final : public Command {
public:
    std::string Name() const override { return "urls-request"; }
    std::string Summary() const override { return "the body of a URLs request"; }
    std::string Description() const override {
        return "The answer is {\"url\": null, \"body\": BODY}: the URLs request goes to a URL of the "
               "application's. Entries come as SOURCE BOID TYPE triples of arguments, or one triple per line on "
               "standard input: a line of other than three words is refused, named by its line.";
    }
    void Declare(CLI::App& app) override {
        AddInputs(app, "ENTRY", words_, "SOURCE BOID TYPE, repeated; none or \"-\": one triple per line on stdin");
        app.add_flag("--fallback", fallback_, "ask the service to fall back");
        // False because this request has no URL of its own to print.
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

// The one way in from outside: the rest of the code here has internal linkage.
std::unique_ptr<Command> MakeURLsRequestCommand() {
    return std::make_unique<URLsRequestCommand>();
}

}  // namespace tavrin_tool
