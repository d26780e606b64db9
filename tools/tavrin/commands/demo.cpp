// tavrin demo: the whole batch road on the bundled examples.
#include <unistd.h>

#include <fstream>

#include "core/answer_stream.h"
#include "core/command.h"
#include "core/failure.h"
#include "core/options.h"
#include "core/reasons.h"
#include "records.h"

namespace tavrin_tool {
namespace {

// The bundled examples: installed beside the tool, or in the source tree.
std::string ExamplesDir() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<std::size_t>(n));
        dir = dir.substr(0, dir.rfind('/'));
        const std::string installed = dir + "/../share/tavrin/examples";
        if (std::ifstream(installed + "/access_urls.txt")) {
            return installed;
        }
    }
    return TAVRIN_EXAMPLES_DIR;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
        at = end + 1;
    }
    return lines;
}

// Which records a download stands for, and what it fetches.
template <class T>
std::string Which(const typename TavrinURLServices<T>::MergedURLOnObjects& m) {
    if (m.objects.empty()) {
        return "one record passed through unmerged (its range cannot be merged)";
    }
    std::string which = m.objects.size() == 1 ? "record " : "records ";
    for (std::size_t k = 0; k < m.objects.size(); ++k) {
        which += (k ? ", " : "") + std::to_string(m.objects[k].index);
        if (m.objects[k].element) {
            which += " (element " + std::to_string(*m.objects[k].element) + ")";
        }
    }
    which += " of " + std::string(Utf8(m.boid)) + " " + std::string(Utf8(m.type));
    if (m.objects.size() == 1) {
        return which + ", downloaded on its own";
    }
    const auto fetched = Records<T>::FetchedBytes(m.headers);
    which += ", merged into one request: rangeSize " + (m.rangeSize ? std::to_string(*m.rangeSize) : "-") +
             " (the sum of last - first over its ranges), " + (fetched ? std::to_string(*fetched) : "-") +
             " bytes fetched";
    return which;
}

template <class T>
int Demo(Context& c, const std::string& dir, unsigned long long maxRangeSize) {
    using S = TavrinURLServices<T>;
    using R = Records<T>;
    std::string urlText;
    std::string answer;
    if (!ReadWhole(c, dir + "/access_urls.txt", urlText) || !ReadWhole(c, dir + "/batch_answer.json", answer)) {
        c.Usage("the examples are not in " + dir + " (give --examples DIR)");
        return kExitBadInput;
    }
    const std::vector<std::string> urls = Lines(urlText);
    std::vector<T> texts;
    std::vector<T> keys;
    std::vector<long> keyResults;
    for (const auto& u : urls) {
        texts.push_back(FromBytes<T>(u));
        keys.emplace_back();
        keyResults.push_back(S::GetAccessKeyFromURL(texts.back(), keys.back()));
    }
    T requestURL;
    T body;
    const long built = S::CreateBatchURLAndBody(texts, requestURL, body, S::kDefaultBatchOptions);
    if (built != tavrin::kOk) {
        c.Complain("access_urls.txt", "the batch request could not be built", built);
        return kExitBadInput;
    }
    std::vector<typename S::DynamicURLOnObject> records;
    const long decoded = S::DecodeBatchAnswer(FromBytes<T>(answer), records);
    if (decoded != tavrin::kOk) {
        c.Complain("batch_answer.json", DescribeAnswerFailure("batch", decoded), decoded);
        return kExitBadInput;
    }
    std::vector<typename S::MergedURLOnObjects> merged;
    const long result = S::MergeBatchAnswer(records, merged, maxRangeSize);
    if (tavrin::Failed(result)) {
        c.Complain("batch_answer.json", "records of one URL disagree on source or boid", result);
        return kExitBadInput;
    }
    const std::string instantiation = std::is_same_v<T, std::string> ? "std::string" : "OskUnicodeString";

    if (c.format != Format::kText) {
        JsonOut j(c.out, c.Pretty());
        j.StartObject();
        j.Key("accessKeys");
        j.StartArray();
        for (std::size_t i = 0; i < urls.size(); ++i) {
            if (keyResults[i] != tavrin::kOk) {
                WriteFailure(j, InputLine{urls[i], i + 1}, DescribeURLFailure(urls[i], keyResults[i]), keyResults[i]);
                continue;
            }
            j.StartObject();
            j.Member("input", urls[i]);
            j.Member("key", Utf8(keys[i]));
            j.EndObject();
        }
        j.EndArray();
        j.Key("request");
        j.StartObject();
        j.Member("url", Utf8(requestURL));
        j.Member("body", Utf8(body));
        j.EndObject();
        j.Key("records");
        R::WriteList(j, records);
        j.Key("merge");
        j.StartObject();
        j.Member("result", CodeName(result));
        j.Key("downloads");
        R::WriteList(j, merged);
        j.EndObject();
        j.EndObject();
        j.EndValue();
        return kExitOk;
    }

    Output& out = c.out;
    out.Write("Tavrin URL Services demo: from access URLs to merged downloads (" + instantiation +
              " instantiation)\n\n");
    out.Write("1. Access URLs (" + dir + "/access_urls.txt) and their access keys\n");
    Table keyTable;
    keyTable.Add({"#", "access key (host, tenant, timestamp, signature dropped)"});
    for (std::size_t i = 0; i < urls.size(); ++i) {
        keyTable.Add(
            {std::to_string(i), keyResults[i] == tavrin::kOk ? std::string(Utf8(keys[i])) : CodeName(keyResults[i])});
    }
    keyTable.WriteTo(out, "   ");
    std::string shown(Utf8(body));
    for (std::size_t at = shown.find("}, {"); at != std::string::npos; at = shown.find("}, {", at + 8)) {
        shown.replace(at, 4, "},\n     {");
    }
    out.Write("\n2. The batch request built from them (one file object per line)\n   POST " +
              std::string(Utf8(requestURL)) + "\n   " + RepairUtf8(shown) + "\n\n");
    out.Write("3. The service's answer (" + dir + "/batch_answer.json) decoded into " + std::to_string(records.size()) +
              " records\n");
    Table recordTable;
    recordTable.Add({"#", "boid", "type", "element", "download url", "headers"});
    for (std::size_t i = 0; i < records.size(); ++i) {
        typename R::CellVisitor v;
        R::Visit(records[i], v);
        std::vector<std::string> row{std::to_string(i)};
        for (const char* k : {"boid", "type", "element", "url", "headers"}) {
            for (const auto& [name, value] : v.cells) {
                if (name == k) {
                    row.push_back(value);
                }
            }
        }
        recordTable.Add(row);
    }
    recordTable.WriteTo(out, "   ");
    out.Write("\n4. Merged by download URL: " + std::to_string(records.size()) + " records, " +
              std::to_string(merged.size()) + " downloads (" + CodeName(result) + ")\n");
    for (const auto& m : merged) {
        out.Write("   GET " + Cell(Utf8(m.url)) + "\n");
        for (const auto& h : m.headers) {
            out.Write("       " + Cell(Utf8(h.name)) + ": " + Cell(Utf8(h.value)) + "\n");
        }
        out.Write("       -> " + Cell(Which<T>(m)) + "\n");
    }
    return kExitOk;
}

class DemoCommand final : public Command {
public:
    std::string Name() const override { return "demo"; }
    std::string Summary() const override {
        return "the batch road on the bundled examples: URLs, request, answer, merge (try --format text)";
    }
    void Declare(CLI::App& app) override {
        dir_ = ExamplesDir();
        AddText(app, "--examples", dir_, "DIR", "folder of the examples", "the bundled ones, " + dir_);
        AddCount(app, "--max-range-size", maxRangeSize_, "cap on a merged download's rangeSize (0: none)");
    }
    int Run(Context& c) override {
        return c.unicode ? Demo<OskUnicodeString>(c, dir_, maxRangeSize_) : Demo<std::string>(c, dir_, maxRangeSize_);
    }

private:
    std::string dir_;
    unsigned long long maxRangeSize_ = 0;
};

}  // namespace

std::unique_ptr<Command> MakeDemoCommand() {
    return std::make_unique<DemoCommand>();
}

}  // namespace tavrin_tool
