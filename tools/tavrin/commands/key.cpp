// tavrin key: the access key of each access URL.
#include "core/answer_stream.h"
#include "core/command.h"
#include "core/failure.h"
#include "core/options.h"
#include "core/reasons.h"
#include "core/table.h"

namespace tavrin_tool {
namespace {

// A refused URL's row in --format text: "-", which no key is.
void KeyTextRow(Output& out, const InputLine& /*in*/, const std::string& /*reason*/) {
    // A refusal still takes exactly one line, so the n-th line of text output belongs to the n-th
    // URL answered. The input and the reason are left out of the row for that purpose.
    out.Write("-\n");
}

// Streams one answer per URL, with T as the library's string type. The work is done in the inner
// callback; the outer one passes on what Answer returns.
template <class T>
int Keys(Context& c, const std::vector<std::string>& urls) {
    using S = TavrinURLServices<T>;
    AnswerStream answers(c, KeyTextRow);
    // One refusal makes the final status kExitBadInput, but the URLs after it still get their
    // keys.
    int status = kExitOk;
    // One variable reused for all URLs. It is read only after kOk, so a key left from an earlier
    // URL is not printed for a refused one.
    T key;
    const bool read = ForEachInput(c, urls, "access URLs", [&](const InputLine& line) {
        return answers.Answer(line, [&](const InputLine& in) {
            const T url = FromBytes<T>(in.text);
            tavrin::Diagnostic d;
            const long r = S::GetAccessKeyFromURL(url, key, d);
            // Everything except kOk is a refusal, as there is no key to print without it.
            if (r != tavrin::kOk) {
                answers.Failure(in, DescribeURLFailure(in.text, url, d), r);
                status = kExitBadInput;
            } else if (c.format == Format::kText) {
                c.out.Write(Cell(Utf8(key)));
                c.out.Put('\n');
            } else {
                JsonOut& j = answers.json();
                j.StartObject();
                j.Member("input", in.text);
                j.Member("key", Utf8(key));
                j.EndObject();
                answers.Next();
            }
        });
    });
    // Comes before the status is worked out, and runs even if the input could not be read to its
    // end.
    answers.Finish();
    // An unreadable input or an unanswered line gives kExitBadInput even when no URL was refused.
    return read && answers.AllAnswered() ? status : kExitBadInput;
}

class KeyCommand final : public Command {
public:
    std::string Name() const override { return "key"; }
    std::string Summary() const override { return "the access key of each access URL"; }
    std::string Description() const override {
        return "Each answer is {\"input\": URL, \"key\": KEY}; --format text prints the keys alone, one per line, and "
               "\"-\" for a refused URL.";
    }
    void Declare(CLI::App& app) override {
        AddInputs(app, "URL", urls_, "access URLs; none or \"-\": one per line on standard input");
    }
    int Run(Context& c) override { return c.unicode ? Keys<OskUnicodeString>(c, urls_) : Keys<std::string>(c, urls_); }

private:
    std::vector<std::string> urls_;
};

}  // namespace

std::unique_ptr<Command> MakeKeyCommand() {
    return std::make_unique<KeyCommand>();
}

}  // namespace tavrin_tool
