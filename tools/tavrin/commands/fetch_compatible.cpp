// tavrin fetch-compatible: can each access URL go into a fetch request?
#include "core/answer_stream.h"
#include "core/command.h"
#include "core/failure.h"
#include "core/options.h"
#include "core/reasons.h"
#include "core/table.h"

namespace tavrin_tool {
namespace {

// A refused URL's row in --format text.
void CompatibleTextRow(Output& out, const InputLine& in, const std::string& /*reason*/) {
    // Padded to 14 columns like "compatible    " and "incompatible  " below, so the URLs line up
    // whichever verdict stands before them.
    out.Write("refused       ");
    out.Write(Cell(in.text));
    out.Put('\n');
}

// Answers the URLs one at a time, as they are read. T is the string type the library works on;
// input and output are bytes in either case.
template <class T>
int Compatible(Context& c, const std::vector<std::string>& urls) {
    using S = TavrinURLServices<T>;
    AnswerStream answers(c, CompatibleTextRow);
    // Set to kExitBadInput by a refusal and never set back, so one bad URL decides the exit status
    // while the later ones are still answered. An incompatible URL is a normal answer and leaves
    // it alone.
    int status = kExitOk;
    // Filled only because the parsing call needs somewhere to put them; nothing here reads them.
    T host;
    typename S::RequestedObject object;
    const bool read = ForEachInput(c, urls, "access URLs", [&](const InputLine& line) {
        return answers.Answer(line, [&](const InputLine& in) {
            const T url = FromBytes<T>(in.text);
            // Only a text that is no access URL at all is refused: one that lacks
            // fields can still be judged.
            tavrin::Diagnostic d;
            const long r = S::GetRequestedObjectFromURL(url, host, object, d);
            // Compared with kFail alone, where key and object refuse everything but kOk. Other
            // codes go on to the compatibility test.
            if (r == tavrin::kFail) {
                answers.Failure(in, "not an access URL: " + DescribeURLFailure(in.text, url, d), r);
                status = kExitBadInput;
                return;
            }
            const bool ok = S::IsURLFetchCompatible(url);
            if (c.format == Format::kText) {
                c.out.Write(ok ? "compatible    " : "incompatible  ");
                c.out.Write(Cell(in.text));
                c.out.Put('\n');
            } else {
                JsonOut& j = answers.json();
                j.StartObject();
                j.Member("input", in.text);
                j.Member("fetchCompatible", ok);
                j.EndObject();
                // Closes one JSON answer. The text branch ends its row with its own newline
                // instead.
                answers.Next();
            }
        });
    });
    // Called when reading failed as well, and before AllAnswered is asked.
    answers.Finish();
    // Groups as (read && AllAnswered()) ? status : kExitBadInput, so an input fault overrides a
    // clean status.
    return read && answers.AllAnswered() ? status : kExitBadInput;
}

class FetchCompatibleCommand final : public Command {
public:
    std::string Name() const override { return "fetch-compatible"; }
    std::string Summary() const override { return "whether each access URL can be fetched"; }
    std::string Description() const override {
        return "Each answer is {\"input\": URL, \"fetchCompatible\": true or false}. A text that is not an access "
               "URL at all (no \"://\", no host prefix, no \"api/v1/rep?\") is refused, with exit status 1.";
    }
    void Declare(CLI::App& app) override {
        AddInputs(app, "URL", urls_, "access URLs; none or \"-\": one per line on standard input");
    }
    int Run(Context& c) override {
        // The one place where the string type is chosen; both branches run the same template.
        return c.unicode ? Compatible<OskUnicodeString>(c, urls_) : Compatible<std::string>(c, urls_);
    }

private:
    std::vector<std::string> urls_;
};

}  // namespace

std::unique_ptr<Command> MakeFetchCompatibleCommand() {
    return std::make_unique<FetchCompatibleCommand>();
}

}  // namespace tavrin_tool
