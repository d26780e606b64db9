// tavrin demo: the whole batch road on the bundled examples, from access URLs
// to the bytes of each record in the answers five real servers gave.
#include <unistd.h>

#include <fstream>
#include <optional>

#include "core/command.h"
#include "core/failure.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/reasons.h"
#include "core/text.h"
#include "records.h"

namespace tavrin_tool {
namespace {

// The bundled examples: installed beside the tool, or in the source tree.
std::string ExamplesDir() {
    char self[4096];
    // readlink writes no terminating zero, so the string below is built from the length n; on
    // failure n is -1 and the built-in folder is used.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<std::size_t>(n));
        // Cuts the program's own name off: /usr/bin/tavrin gives /usr/bin, and the folder tried is
        // /usr/bin/../share/tavrin/examples.
        dir = dir.substr(0, dir.rfind('/'));
        std::string installed = dir + "/../share/tavrin/examples";
        // Opening one known file is the test that the installed examples exist; otherwise the
        // folder fixed at build time is returned.
        if (std::ifstream(installed + "/access_urls.txt")) {
            return installed;
        }
    }
    return TAVRIN_EXAMPLES_DIR;
}

// Splits text at line feeds, drops one trailing carriage return from each line and leaves out
// empty lines. "a\r\n\nb" gives "a" and "b", so an index into the result counts kept lines, not
// lines of the file.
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
        // After a last line without a line feed, end is the text's size and at goes one past it,
        // which ends the loop.
        at = end + 1;
    }
    return lines;
}

// The servers whose answers to the merged thumbnails download are bundled
// (examples/range_answers/SERVER.http, as curl -i wrote them).
const char* const kServers[] = {"nginx", "apache", "lighttpd", "caddy", "h2o"};

// One HTTP answer as received: status line, header lines, a blank line, the
// body. The head is read by the library's reader of answer heads.
struct HttpAnswer {
    // Zero stands for no status line seen, which ReadHttpAnswer refuses.
    int status = 0;
    std::string contentType;
    std::string contentRange;
    std::optional<unsigned long long> contentLength;
    std::string body;
};

// Splits the raw text at its first blank line, so blank lines inside the body do no harm. False
// when there is no blank line, when the library refuses a head line, or when no status was read;
// answer is then left as it was.
bool ReadHttpAnswer(const std::string& raw, HttpAnswer& answer) {
    using Narrow = TavrinURLServices<std::string>;
    const auto head = raw.find("\r\n\r\n");
    if (head == std::string::npos) {
        return false;
    }
    Narrow::RangeAnswer read;
    // The last head line ends exactly at head, so the search for a line end cannot fail inside the
    // loop. With "HTTP/1.1 200 OK\r\nA: b\r\n\r\nxyz", head is 21: lines start at 0 and 17, then
    // at becomes 23 and the loop stops.
    for (std::size_t at = 0; at <= head;) {
        const auto end = raw.find("\r\n", at);
        if (Narrow::ReadRangeAnswerHeader(raw.substr(at, end - at), read) != tavrin::kOk) {
            return false;
        }
        at = end + 2;
    }
    if (read.status == 0) {
        return false;  // no status line
    }
    answer.status = read.status;
    answer.contentType = std::move(read.contentType);
    answer.contentRange = std::move(read.contentRange);
    answer.contentLength = read.contentLength;
    // Skips the four characters of the blank line; in the example above the body begins at 25.
    answer.body = raw.substr(head + 4);
    return true;
}

// What one server's answer gave each record of the download.
struct Split {
    std::string server;
    HttpAnswer answer;
    long result = tavrin::kOk;
    // Runs parallel to found: entry k of both speaks of the same slice. An empty string alone does
    // not tell a record that was not found from one with no bytes, so ask found.
    std::vector<std::pair<std::size_t, std::string>> bytes;  // record index, its bytes; "" when not found
    std::vector<bool> found;
};

// Everything the demo shows, step by step.
template <class T>
struct DemoRun {
    using S = TavrinURLServices<T>;
    std::string dir;
    // The urls, keys, keyResults and keyFailures lists have one entry for each URL, in the same
    // order, and the writers index them together.
    std::vector<std::string> urls;
    std::vector<T> keys;
    std::vector<long> keyResults;
    std::vector<std::string> keyFailures;  // why each refused URL was refused
    T requestURL;
    T body;
    std::vector<typename S::DynamicURLOnObject> records;
    // The objects of a merged download name their records by index into records, so records must
    // not be reordered or shortened once the merge is done.
    std::vector<typename S::MergedURLOnObjects> merged;
    long mergeResult = tavrin::kOk;
    std::size_t splitEntry = 0;  // the merged download the servers answered
    std::vector<Split> splits;
};

// Steps 1 to 4: keys, request, records, merge; false (after saying why)
// when the examples do not allow them.
template <class T>
bool BuildRoad(Context& c, unsigned long long maxRangeSize, DemoRun<T>& run) {
    using S = TavrinURLServices<T>;
    std::string urlText;
    std::string answer;
    if (!ReadWhole(c, run.dir + "/access_urls.txt", urlText) || !ReadWhole(c, run.dir + "/batch_answer.json", answer)) {
        c.Usage("the examples are not in " + Shown(run.dir) + " (give --examples DIR)");
        return false;
    }
    run.urls = Lines(urlText);
    std::vector<T> texts;
    for (const auto& u : run.urls) {
        texts.push_back(FromBytes<T>(u));
        // A key is added before the URL is read, and stays, maybe empty, if the URL is refused;
        // that keeps the lists parallel.
        run.keys.emplace_back();
        tavrin::Diagnostic d;
        // A refused URL does not stop the demo here: its result is kept and shown in place of its
        // key, and the URL still goes into the batch request below.
        run.keyResults.push_back(S::GetAccessKeyFromURL(texts.back(), run.keys.back(), d));
        run.keyFailures.push_back(tavrin::Failed(d.result) ? DescribeURLFailure(u, texts.back(), d) : std::string());
    }
    const long built = S::CreateBatchURLAndBody(texts, run.requestURL, run.body, S::kDefaultBatchOptions);
    if (built != tavrin::kOk) {
        c.Complain("access_urls.txt", "the batch request could not be built", built);
        return false;
    }
    // Nothing is sent anywhere: the answer decoded here is the bundled one, whatever request was
    // built above.
    const long decoded = S::DecodeBatchAnswer(FromBytes<T>(answer), run.records);
    if (decoded != tavrin::kOk) {
        c.Complain("batch_answer.json", DescribeAnswerFailure("batch", decoded), decoded);
        return false;
    }
    run.mergeResult = S::MergeBatchAnswer(run.records, run.merged, maxRangeSize);
    // Only a failure stops here. A result other than kOk that Failed does not count as one goes
    // on, and is shown by its code name beside the downloads.
    if (tavrin::Failed(run.mergeResult)) {
        c.Complain("batch_answer.json", "records of one URL disagree on source or boid", run.mergeResult);
        return false;
    }
    return true;
}

// Step 5: the merged download of the most records, as five servers answered
// it, split back into each record's bytes.
template <class T>
bool SplitAnswers(Context& c, DemoRun<T>& run) {
    using S = TavrinURLServices<T>;
    for (std::size_t i = 0; i < run.merged.size(); ++i) {
        // The strict comparison keeps the first of equals: downloads with 1, 3 and 3 objects
        // choose index 1. The choice has to fit the bundled server answers, which were given to
        // one particular download.
        if (run.merged[i].objects.size() > run.merged[run.splitEntry].objects.size()) {
            run.splitEntry = i;
        }
    }
    const auto& entry = run.merged[run.splitEntry];
    for (const char* server : kServers) {
        std::string raw;
        Split split;
        split.server = server;
        if (!ReadWhole(c, run.dir + "/range_answers/" + server + ".http", raw) || !ReadHttpAnswer(raw, split.answer)) {
            c.Fail(Shown(run.dir + "/range_answers/" + server + ".http"), "is no HTTP answer");
            return false;
        }
        // The library wants the head's strings in type T, so they are converted; the body stays
        // plain bytes and is passed by pointer and size.
        typename S::RangeAnswer answer;
        answer.status = split.answer.status;
        answer.contentType = FromBytes<T>(split.answer.contentType);
        answer.contentRange = FromBytes<T>(split.answer.contentRange);
        answer.contentLength = split.answer.contentLength;
        std::vector<typename S::ObjectSlice> slices;
        // The result is kept rather than checked, so a server whose answer could not be split
        // still appears, with its code name in the json.
        split.result =
            S::SplitRangeAnswer(entry, run.records, answer, split.answer.body.data(), split.answer.body.size(), slices);
        // Slice k belongs to object k of the merged entry; the double bound keeps the index inside
        // both lists.
        for (std::size_t k = 0; k < slices.size() && k < entry.objects.size(); ++k) {
            const auto& s = slices[k];
            split.found.push_back(s.found);
            // A slice is an offset and a length within the body. The bytes are copied out, so they
            // no longer depend on the body, and a record not found gets an empty string to hold
            // its place.
            split.bytes.emplace_back(entry.objects[k].index,
                                     s.found ? split.answer.body.substr(static_cast<std::size_t>(s.offset),
                                                                        static_cast<std::size_t>(s.length))
                                             : std::string());
        }
        // The split is moved with its whole body, so nothing may use it after this line.
        run.splits.push_back(std::move(split));
    }
    return true;
}

// The first bytes of a record, for people.
std::string Glimpse(const std::string& bytes) {
    // Cuts at 31 bytes: a record of 31 bytes is shown whole, one of 32 gets the dots.
    return Cell(bytes.substr(0, 31)) + (bytes.size() > 31 ? "..." : "");
}

template <class T>
void WriteSplitsJson(JsonOut& j, const DemoRun<T>& run) {
    j.Key("split");
    j.StartObject();
    j.Member("url", Utf8(run.merged[run.splitEntry].url));
    j.Key("answers");
    j.StartArray();
    for (const auto& s : run.splits) {
        j.StartObject();
        j.Member("server", s.server);
        j.Member("status", static_cast<unsigned long long>(s.answer.status));
        j.Member("contentType", s.answer.contentType);
        j.Member("result", CodeName(s.result));
        j.Key("records");
        j.StartArray();
        for (std::size_t k = 0; k < s.bytes.size(); ++k) {
            j.StartObject();
            // The index points into the "records" array that WriteJson wrote earlier, so a reader
            // can join the two.
            j.Member("index", static_cast<unsigned long long>(s.bytes[k].first));
            j.Member("found", static_cast<bool>(s.found[k]));
            j.Member("bytes", static_cast<unsigned long long>(s.bytes[k].second.size()));
            // Unlike Glimpse, this adds no dots; the reader sees that the record goes on by
            // comparing with "bytes", its full size.
            j.Member("begins", s.bytes[k].second.substr(0, 31));
            j.EndObject();
        }
        j.EndArray();
        j.EndObject();
    }
    j.EndArray();
    j.EndObject();
}

template <class T>
void WriteJson(Context& c, const DemoRun<T>& run) {
    using R = Records<T>;
    JsonOut j(c.out, c.Pretty());
    j.StartObject();
    j.Key("accessKeys");
    j.StartArray();
    for (std::size_t i = 0; i < run.urls.size(); ++i) {
        // A refused URL takes its place in the same array as a failure, so "accessKeys" keeps one
        // entry for each URL. Its line number counts from one, while the text table counts from
        // zero.
        if (run.keyResults[i] != tavrin::kOk) {
            WriteFailure(j, InputLine{run.urls[i], i + 1}, run.keyFailures[i], run.keyResults[i]);
            continue;
        }
        j.StartObject();
        j.Member("input", run.urls[i]);
        j.Member("key", Utf8(run.keys[i]));
        j.EndObject();
    }
    j.EndArray();
    j.Key("request");
    j.StartObject();
    j.Member("url", Utf8(run.requestURL));
    j.Member("body", Utf8(run.body));
    j.EndObject();
    j.Key("records");
    R::WriteList(j, run.records);
    j.Key("merge");
    j.StartObject();
    j.Member("result", CodeName(run.mergeResult));
    j.Key("downloads");
    R::WriteList(j, run.merged);
    j.EndObject();
    WriteSplitsJson(j, run);
    j.EndObject();
    j.EndValue();
}

// Which records a download stands for, and what it fetches.
template <class T>
std::string Which(const typename TavrinURLServices<T>::MergedURLOnObjects& m) {
    // No objects means the record was not merged, so there is no index to name it by.
    if (m.objects.empty()) {
        return "one record passed through unmerged (its range cannot be merged)";
    }
    // Builds a phrase such as "records 0 (element 1), 2 of" followed by the boid and type; the
    // element is named only where the object has one.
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
    // The two numbers differ because a range includes its last byte. For bytes 0-99 and 200-299
    // the sum of last - first is 99 + 99 = 198, while 200 bytes are fetched. A dash stands for a
    // number that is not there.
    const auto fetched = Records<T>::FetchedBytes(m.headers);
    which += ", merged into one request: rangeSize " + (m.rangeSize ? std::to_string(*m.rangeSize) : "-") +
             " (the sum of last - first over its ranges), " + (fetched ? std::to_string(*fetched) : "-") +
             " bytes fetched";
    return which;
}

template <class T>
void TextKeysAndRequest(Output& out, const DemoRun<T>& run) {
    out.Write("1. Access URLs (" + run.dir + "/access_urls.txt) and their access keys\n");
    Table keyTable;
    keyTable.Add({"#", "access key (host, tenant, timestamp, signature dropped)"});
    for (std::size_t i = 0; i < run.urls.size(); ++i) {
        // A refused URL shows the name of its result code where the key would be.
        keyTable.Add({std::to_string(i),
                      run.keyResults[i] == tavrin::kOk ? std::string(Utf8(run.keys[i])) : CodeName(run.keyResults[i])});
    }
    keyTable.WriteTo(out, "   ");
    std::string shown(Utf8(run.body));
    // Breaks a copy of the body for display, leaving run.body as built. The four characters found
    // become nine, so at + 8 is the new opening brace, and the search goes on from there without
    // meeting the replaced text again.
    for (std::size_t at = shown.find("}, {"); at != std::string::npos; at = shown.find("}, {", at + 8)) {
        shown.replace(at, 4, "},\n     {");
    }
    out.Write("\n2. The batch request built from them (one file object per line)\n   POST " +
              std::string(Utf8(run.requestURL)) + "\n   " + RepairUtf8(shown) + "\n\n");
}

template <class T>
void TextRecordsAndMerge(Output& out, const DemoRun<T>& run) {
    using R = Records<T>;
    out.Write("3. The service's answer (" + run.dir + "/batch_answer.json) decoded into " +
              std::to_string(run.records.size()) + " records\n");
    Table recordTable;
    recordTable.Add({"#", "boid", "type", "element", "download url", "headers"});
    for (std::size_t i = 0; i < run.records.size(); ++i) {
        typename R::CellVisitor v;
        R::Visit(run.records[i], v);
        std::vector<std::string> row{std::to_string(i)};
        // Cells are picked by name, in the order of the heading, so the visitor's own order does
        // not matter. Each of the five names must be among its cells, as a missing one would shift
        // the rest of the row left.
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
    out.Write("\n4. Merged by download URL: " + std::to_string(run.records.size()) + " records, " +
              std::to_string(run.merged.size()) + " downloads (" + CodeName(run.mergeResult) + ")\n");
    for (const auto& m : run.merged) {
        out.Write("   GET " + Cell(Utf8(m.url)) + "\n");
        for (const auto& h : m.headers) {
            out.Write("       " + Cell(Utf8(h.name)) + ": " + Cell(Utf8(h.value)) + "\n");
        }
        // The request is shown first, then the records it serves, which ties this list to the
        // numbers of the table above.
        out.Write("       -> " + Cell(Which<T>(m)) + "\n");
    }
}

template <class T>
void TextSplits(Output& out, const DemoRun<T>& run) {
    out.Write("\n5. The answers five servers gave to GET " + Cell(Utf8(run.merged[run.splitEntry].url)) + " (" +
              run.dir + "/range_answers/), split into each record's bytes\n");
    Table t;
    t.Add({"server", "answer", "record", "bytes found", "they begin"});
    for (const auto& s : run.splits) {
        // Searching backwards from position 0 can only match at the very start, so this asks
        // whether the type begins with "multipart/"; any other type is called a single part.
        const std::string answer = std::to_string(s.answer.status) + " " +
                                   (s.answer.contentType.rfind("multipart/", 0) == 0 ? "multipart" : "single part");
        // Server and answer are written on the first row of each group only; the rows under it
        // leave both cells blank.
        for (std::size_t k = 0; k < s.bytes.size(); ++k) {
            t.Add({k == 0 ? s.server : "", k == 0 ? answer : "", std::to_string(s.bytes[k].first),
                   s.found[k] ? std::to_string(s.bytes[k].second.size()) : "not found", Glimpse(s.bytes[k].second)});
        }
    }
    t.WriteTo(out, "   ");
}

template <class T>
int Demo(Context& c, const std::string& dir, unsigned long long maxRangeSize) {
    DemoRun<T> run;
    run.dir = dir;
    // The order matters: SplitAnswers reads the merged downloads that BuildRoad makes, and is not
    // called when that fails. Each has already told the user why, so only the exit code is left to
    // give.
    if (!BuildRoad(c, maxRangeSize, run) || !SplitAnswers(c, run)) {
        return kExitBadInput;
    }
    // Every format but text gets the one json object, so ndjson does not split the demo into a
    // record a line.
    if (c.format != Format::kText) {
        WriteJson(c, run);
        return kExitOk;
    }
    const std::string instantiation = std::is_same_v<T, std::string> ? "std::string" : "OskUnicodeString";
    c.out.Write("Tavrin URL Services demo: from access URLs to each record's bytes (" + instantiation +
                " instantiation)\n\n");
    TextKeysAndRequest(c.out, run);
    TextRecordsAndMerge(c.out, run);
    TextSplits(c.out, run);
    return kExitOk;
}

class DemoCommand final : public Command {
public:
    std::string Name() const override { return "demo"; }
    std::string Summary() const override {
        return "the batch road on the bundled examples: URLs, request, answer, merge, each record's bytes (try "
               "--format text)";
    }
    void Declare(CLI::App& app) override {
        // The folder is looked up before the option is declared, so dir_ already holds a usable
        // default when --examples is not given.
        dir_ = ExamplesDir();
        // The default is said without its path: the man page is made in the
        // build tree, whose path means nothing where the tool is installed.
        AddText(app, "--examples", dir_, "DIR", "folder of the examples",
                "the bundled ones: share/tavrin/examples beside the tool's bin folder, else the source tree's "
                "examples");
        AddCount(app, "--max-range-size", maxRangeSize_, "cap on a merged download's rangeSize (0: none)");
    }
    int Run(Context& c) override {
        // Both instantiations take the same steps; only the library's string type differs, and the
        // text output names it in its title.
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
