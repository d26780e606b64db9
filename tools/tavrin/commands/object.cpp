// tavrin object: the requested object and host prefix of each access URL.
#include "core/answer_stream.h"
#include "core/command.h"
#include "core/failure.h"
#include "core/options.h"
#include "core/reasons.h"
#include "records.h"

namespace tavrin_tool {
namespace {

template <class T>
int Objects(Context& c, const std::vector<std::string>& urls) {
    using S = TavrinURLServices<T>;
    using R = Records<T>;
    AnswerStream answers(c);
    int status = kExitOk;
    const bool read = ForEachInput(c, urls, "access URLs", [&](const InputLine& line) {
        return answers.Answer(line, [&](const InputLine& in) {
            T host;
            typename S::RequestedObject object;
            const long r = S::GetRequestedObjectFromURL(FromBytes<T>(in.text), host, object);
            if (r != tavrin::kOk) {
                answers.Failure(in, DescribeURLFailure(std::string(in.text), r), r);
                status = kExitBadInput;
            } else if (c.format == Format::kText) {
                typename R::CellVisitor v;
                v.Text("hostPrefix", host);
                R::Visit(object, v);
                Table t;
                for (const auto& [k, value] : v.cells) {
                    t.Add({std::string(k), value});
                }
                c.out.Write(Cell(in.text));
                c.out.Put('\n');
                t.WriteTo(c.out, "  ");
            } else {
                JsonOut& j = answers.json();
                j.StartObject();
                j.Member("input", in.text);
                j.Member("hostPrefix", Utf8(host));
                typename R::JsonVisitor v{j};
                R::Visit(object, v);
                j.EndObject();
                answers.Next();
            }
        });
    });
    answers.Finish();
    return read && answers.AllAnswered() ? status : kExitBadInput;
}

class ObjectCommand final : public Command {
public:
    std::string Name() const override { return "object"; }
    std::string Summary() const override { return "the requested object and host prefix of each access URL"; }
    std::string Description() const override {
        return "Each answer is {\"input\": URL, \"hostPrefix\": ..., \"source\": ..., \"boid\": ..., \"filename\": "
               "..., \"format\": ..., \"version\": ..., \"type\": ..., \"element\": N or null}.";
    }
    void Declare(CLI::App& app) override {
        AddInputs(app, "URL", urls_, "access URLs; none or \"-\": one per line on standard input");
    }
    int Run(Context& c) override {
        return c.unicode ? Objects<OskUnicodeString>(c, urls_) : Objects<std::string>(c, urls_);
    }

private:
    std::vector<std::string> urls_;
};

}  // namespace

std::unique_ptr<Command> MakeObjectCommand() {
    return std::make_unique<ObjectCommand>();
}

}  // namespace tavrin_tool
