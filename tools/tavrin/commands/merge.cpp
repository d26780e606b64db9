// tavrin merge: a batch answer's records merged by download URL.
#include "core/answer_text.h"
#include "core/command.h"
#include "core/failure.h"
#include "core/options.h"
#include "core/reasons.h"
#include "records.h"

namespace tavrin_tool {
namespace {

// Filled by the options that MergeCommand declares and read by Merge. A 0 in one of the three
// limits means no limit, so the defaults merge as far as the ranges allow.
struct MergeValues {
    std::string file = "-";
    unsigned long long maxRangeSize = 0;
    unsigned long long maxRanges = 0;
    unsigned long long maxRangeLength = 0;
    bool coalesce = false;  // --coalesce: the default, kept for the scripts that give it
    bool noCoalesce = false;
    unsigned long long coalesceGap = 0;
    bool isolateDisagreement = false;
};

// T is the string type the library works with, chosen by the caller. Bytes are read, decoded to
// records, merged and written in the chosen format; a failure on the way writes a refusal in place
// of the array and ends with kExitBadInput, except for an empty standard input, which is a usage
// error.
template <class T>
int Merge(Context& c, const MergeValues& v) {
    using S = TavrinURLServices<T>;
    using R = Records<T>;
    // Writes nothing: the refusals below take a function for members of their own, and this
    // command has none to add.
    const auto none = [](JsonOut&) {};
    std::string bytes;
    int error = 0;
    if (!ReadWhole(c, v.file, bytes, &error)) {
        WriteRefusal(c, FileRefusal(v.file, error), true, none);
        return kExitBadInput;
    }
    if (v.file == "-" && bytes.empty()) {
        c.Usage("no answer given (a FILE, or the answer on standard input)");
        return kExitUsage;
    }
    // Has to come before the bytes are moved into the text below.
    const TextAfterAnswer after = FindTextAfterAnswer(bytes);
    std::vector<typename S::DynamicURLOnObject> records;
    {
        // The block bounds the life of the text: it is gone before the merge starts, and only the
        // records stay in memory. The failure message is made inside because it still needs the
        // text.
        const T text = FromOwnedBytes<T>(std::move(bytes));
        tavrin::Diagnostic d;
        if (S::DecodeBatchAnswer(text, records, d) != tavrin::kOk) {
            FileFailure(c, v.file, DescribeAnswerFailure("batch", d, text), d.result, true, none);
            return kExitBadInput;
        }
    }
    // Reached only once the answer has decoded, so a refused answer gets its failure without this
    // warning beside it.
    WarnOfTextAfterAnswer(c, FileName(v.file), after);
    std::vector<typename S::MergedURLOnObjects> merged;
    typename S::MergeOptions limits;
    // This cap weighs last - first, not bytes: a group of 0-9 and 20-29 counts 9 + 9 = 18 against
    // it, although it fetches 20 bytes.
    limits.maxRangeSize = v.maxRangeSize;
    limits.maxRanges = v.maxRanges;
    limits.maxRangeValueLength = v.maxRangeLength;
    limits.coalesceRanges = !v.noCoalesce;
    limits.coalesceGap = v.coalesceGap;
    limits.isolateDisagreement = v.isolateDisagreement;
    // Header names compare without regard to case ("range: bytes=0-9").
    limits.anyCaseNames = true;
    // Every download names the records it stands for, a pass-through one
    // (an isolated record, one whose Range the merge cannot join) its own.
    limits.indexPassThrough = true;
    const long r = S::MergeBatchAnswer(records, merged, limits);
    // Any result that is not a failure goes on to the output, where the decoding above insists on
    // kOk.
    if (tavrin::Failed(r)) {
        FileFailure(c, v.file,
                    "two records with the same url differ in source or boid (--isolate-disagreement passes that "
                    "url's records through unmerged)",
                    r, true, none);
        return kExitBadInput;
    }
    if (c.format == Format::kText) {
        R::TableOf(merged, {"url", "headers", "rangeSize", "fetchedBytes", "objects"}).WriteTo(c.out);
    } else if (c.format == Format::kNdjson) {
        // Written without indentation and with each download ended on its own, so that one line
        // holds one download. The other JSON form is a single array and a single value.
        JsonOut j(c.out, false);
        for (const auto& m : merged) {
            R::Write(j, m);
            j.EndValue();
        }
    } else {
        JsonOut j(c.out, c.Pretty());
        R::WriteList(j, merged);
        j.EndValue();
    }
    return kExitOk;
}

// Unlike download and get, this command does not override CommonOptions, so the output format and
// the string type come from the shared options in the context.
class MergeCommand final : public Command {
public:
    std::string Name() const override { return "merge"; }
    std::string Summary() const override { return "a batch answer's records merged by download URL"; }
    std::string Description() const override {
        return "The answer is an array of downloads: each is a record of the answer with the batch records it "
               "stands for (\"objects\": each one's index among the answer's records and its element; a download "
               "passed through unmerged lists its one record), \"rangeSize\" (the sum of last - first over its "
               "ranges, which --max-range-size caps) and \"fetchedBytes\" (the bytes its Range value asks for); a "
               "refused answer gives an array of its failure alone. With --format ndjson, one download a line.";
    }
    void Declare(CLI::App& app) override {
        AddArgument(app, "FILE", v_.file, "the batch answer; none or \"-\": standard input");
        AddCount(app, "--max-range-size", v_.maxRangeSize, "cap on a group's rangeSize (0: none)");
        AddCount(app, "--max-ranges", v_.maxRanges, "most ranges one group's Range value lists (0: no limit)");
        AddCount(app, "--max-range-length", v_.maxRangeLength,
                 "longest Range value of a group, \"bytes=\" included (0: no limit)");
        // Both options are held so that each can exclude the other: giving the two together is
        // refused while the command line is parsed. The blank option_text replaces the text that
        // the help would otherwise show beside them, the exclusion included.
        auto* on =
            app.add_flag("--coalesce", v_.coalesce, "write touching and overlapping ranges as one (the default)");
        auto* off =
            app.add_flag("--no-coalesce", v_.noCoalesce,
                         "keep touching and overlapping ranges apart (default: written as one, as download does)");
        on->excludes(off)->option_text(" ");
        off->excludes(on)->option_text(" ");
        AddCount(app, "--coalesce-gap", v_.coalesceGap,
                 "also write ranges within N bytes of each other as one (the gap is fetched too)");
        app.add_flag("--isolate-disagreement", v_.isolateDisagreement,
                     "pass the records of a url that differ in source or boid through unmerged, each its own "
                     "download, and merge the other urls (default: refuse the whole answer, as the library's "
                     "merge does; download and get always do this)");
    }
    int Run(Context& c) override {
        // Checked here because it depends on the value: --coalesce-gap 0 beside --no-coalesce asks
        // for nothing contradictory and is let through.
        if (v_.noCoalesce && v_.coalesceGap != 0) {
            c.Usage("--coalesce-gap coalesces ranges: it cannot go with --no-coalesce");
            return kExitUsage;
        }
        // The string type is fixed at compile time, so the choice made at run time selects one of
        // two instances of Merge.
        return c.unicode ? Merge<OskUnicodeString>(c, v_) : Merge<std::string>(c, v_);
    }

private:
    MergeValues v_;
};

}  // namespace

std::unique_ptr<Command> MakeMergeCommand() {
    return std::make_unique<MergeCommand>();
}

}  // namespace tavrin_tool
