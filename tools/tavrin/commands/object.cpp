// tavrin object: the requested object and host prefix of each access URL.
#include "core/answer_stream.h"
#include "core/command.h"
#include "core/failure.h"
#include "core/options.h"
#include "core/reasons.h"
#include "records.h"

namespace tavrin_tool {
namespace {

// A URL may leave out its filename and format ("f", "fmt") as it may its
// element ("e"): each that is left out is null in JSON and "-" in text.
bool Optional(std::string_view field) {
    // Asked by both visitors below, so that JSON and text agree on which empty fields count as
    // left out. An empty field of another name is written as it is.
    return field == "filename" || field == "format";
}

// Changes how text fields are written and inherits the rest from the general record visitor, so
// other kinds of field look as they do elsewhere.
template <class T>
struct ObjectJson : Records<T>::JsonVisitor {
    void Text(std::string_view k, const T& s) {
        if (Optional(k) && Utf8(s).empty()) {
            // The this-> is needed because the base class depends on T: without it the compiler
            // would not look for j there.
            this->j.Key(k);
            this->j.Null();
            return;
        }
        Records<T>::JsonVisitor::Text(k, s);
    }
};

// The text counterpart of ObjectJson. It gathers name and value pairs in cells instead of writing
// them, and Objects makes the table from them.
template <class T>
struct ObjectCells : Records<T>::CellVisitor {
    void Text(std::string_view k, const T& s) {
        if (Optional(k) && Utf8(s).empty()) {
            this->cells.emplace_back(k, "-");
            return;
        }
        Records<T>::CellVisitor::Text(k, s);
    }
};

// A refused URL's rows in --format text: the URL and why.
void ObjectTextRow(Output& out, const InputLine& in, const std::string& reason) {
    // Same shape as an accepted URL's answer: the URL on a line of its own, then rows indented by
    // two spaces. Here the only row is the error.
    out.Write(Cell(in.text));
    out.Write("\n  error  ");
    out.Write(Cell(reason));
    out.Put('\n');
}

// Parses each URL as it is read and writes its parts through a visitor, so the list of fields is
// kept in Records and not repeated here.
template <class T>
int Objects(Context& c, const std::vector<std::string>& urls) {
    using S = TavrinURLServices<T>;
    using R = Records<T>;
    AnswerStream answers(c, ObjectTextRow);
    int status = kExitOk;
    const bool read = ForEachInput(c, urls, "access URLs", [&](const InputLine& line) {
        return answers.Answer(line, [&](const InputLine& in) {
            // Made anew for each URL, so a field that one URL leaves out cannot show the value of
            // the URL before it.
            T host;
            typename S::RequestedObject object;
            const T url = FromBytes<T>(in.text);
            tavrin::Diagnostic d;
            const long r = S::GetRequestedObjectFromURL(url, host, object, d);
            // Stricter than fetch-compatible, which goes on unless the code is kFail: here
            // anything but kOk is refused.
            if (r != tavrin::kOk) {
                answers.Failure(in, DescribeURLFailure(in.text, url, d), r);
                status = kExitBadInput;
            } else if (c.format == Format::kText) {
                ObjectCells<T> v;
                // The host prefix is not part of the object, so it is passed by hand, ahead of
                // Visit, to become the first row.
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
                // The inner braces initialise the base class with the writer. The visitor then
                // adds its members to the object opened above, after input and hostPrefix.
                ObjectJson<T> v{{j}};
                R::Visit(object, v);
                j.EndObject();
                answers.Next();
            }
        });
    });
    // Must precede the AllAnswered test, and is called even when the input failed.
    answers.Finish();
    return read && answers.AllAnswered() ? status : kExitBadInput;
}

class ObjectCommand final : public Command {
public:
    std::string Name() const override { return "object"; }
    std::string Summary() const override { return "the requested object and host prefix of each access URL"; }
    std::string Description() const override {
        return "Each answer is {\"input\": URL, \"hostPrefix\": ..., \"source\": ..., \"boid\": ..., \"filename\": "
               "... or null, \"format\": ... or null, \"version\": ..., \"type\": ..., \"element\": N or null} (null: "
               "the URL leaves it out; \"-\" in text).";
    }
    void Declare(CLI::App& app) override {
        AddInputs(app, "URL", urls_, "access URLs; none or \"-\": one per line on standard input");
    }
    int Run(Context& c) override {
        // Both branches give the same kind of answer; only the string type inside the library
        // calls differs.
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
