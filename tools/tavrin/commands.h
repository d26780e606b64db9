// The tavrin tool's commands, for either string type.
#pragma once

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "records_json.h"
#include "url/access_url.h"

namespace tavrin_tool {

// Runs the tool's commands on one string type T and maps their outcome to an exit status. UTF-8
// arguments are converted to T and passed to TavrinURLServices<T>, and the results are converted
// back and printed as JSON, a table or plain lines. Results go to standard output and complaints
// to standard error, so output can be piped while errors stay visible. The commands are static and
// share no state; what they need comes in through Options or as arguments.
enum class Format { kJson, kText };

// One set of fields for all the commands; each takes from it what it needs and disregards the
// rest.
struct Options {
    Format format = Format::kJson;
    std::vector<std::string> inputs;  // URLs, entries or a file name
    // For fetch-request, one ID per access URL, matched by position. If left empty, the URLs are
    // numbered from 1.
    std::vector<std::string> correlationIDs;
    bool fallback = false;
    bool allowPartial = false;
    bool checkVersion = false;
    // Passed on as given: this one to the options of a fetch request, maxRangeSize to the merge of
    // a batch answer.
    unsigned long long splitTargetedSize = 0;
    unsigned long long maxRangeSize = 0;
    std::string examplesDir;
};

// Exit statuses.
inline constexpr int kExitOk = 0;
// The command was well formed but its data was refused. Where URLs are read one by one, a single
// refusal is enough for this status, though results for the others are still printed.
inline constexpr int kExitBadInput = 1;
// The arguments do not fit together, such as a number of urls-request inputs that is no multiple
// of three.
inline constexpr int kExitUsage = 2;

// Why an access URL was refused, in words, as the library's own reading of
// it tells.
inline std::string DescribeURLFailure(const std::string& url, long /*code*/) {
    using tavrin::detail::URLFault;
    // The URL is read again as bytes, whichever string type the command runs on, since the fault
    // found here says more than the result code. default takes whatever has no case of its own.
    switch (tavrin::detail::RequestedObjectFault<char>(url)) {
        case URLFault::kNoScheme: return "it lacks \"://\"";
        case URLFault::kNoHostEnd: return "it has no \"-\" after \"://\" to end the host prefix";
        case URLFault::kNoMarker: return "it lacks \"api/v1/rep?\"";
        case URLFault::kMarkerInHost: return "\"api/v1/rep?\" begins before the \"-\" that ends the host prefix";
        default: return "its query lacks one of s, id, v and type, or has an \"e\" that is not an unsigned number";
    }
}

// One line per refusal, ending in the name of the result code: "tavrin key: URL: reason (name)".
inline void Complain(const std::string& command, const std::string& input, const std::string& reason, long code) {
    std::cerr << "tavrin " << command << ": " << input << ": " << reason << " (" << CodeName(code) << ")\n";
}

template <class T>
class Commands {
public:
    using S = TavrinURLServices<T>;

    static int Key(const Options& o) {
        int status = kExitOk;
        for (const auto& url : o.inputs) {
            T key;
            const long r = S::GetAccessKeyFromURL(FromUtf8<T>(url), key);
            if (r != tavrin::kOk) {
                T host;
                typename S::RequestedObject object;
                // A second reading tells two refusals apart: if the URL can be taken to pieces,
                // only what a key needs is wanting; if not, the fault lies in the URL itself.
                const bool readable = S::GetRequestedObjectFromURL(FromUtf8<T>(url), host, object) == tavrin::kOk;
                Complain("key", url,
                         readable ? "a key needs \"e\", or both \"f\" and \"fmt\", and no value may hold \"&\""
                                  : DescribeURLFailure(url, r),
                         r);
                status = kExitBadInput;
                // Goes on with the next URL. The refused one gets no line on standard output, so
                // lines and inputs then no longer match one to one.
                continue;
            }
            std::cout << ToUtf8(key) << "\n";
        }
        return status;
    }

    static int Object(const Options& o) {
        int status = kExitOk;
        // Objects are gathered first, since both the table and the JSON document are printed as a
        // whole.
        Json all = Json::array();
        for (const auto& url : o.inputs) {
            T host;
            typename S::RequestedObject object;
            const long r = S::GetRequestedObjectFromURL(FromUtf8<T>(url), host, object);
            if (r != tavrin::kOk) {
                Complain("object", url, DescribeURLFailure(url, r), r);
                status = kExitBadInput;
                continue;
            }
            Json j = Json{{"url", url}, {"hostPrefix", ToUtf8(host)}};
            // update overwrites a key that is already present, so a record member named url or
            // hostPrefix would win over the values set above.
            j.update(RecordsJson<T>::Of(object));
            all.push_back(j);
        }
        if (o.format == Format::kText) {
            std::cout << RecordTable(
                all, {"hostPrefix", "source", "boid", "filename", "format", "element", "version", "type"});
        } else if (!all.empty()) {
            // A bare object is printed only when a single URL was given. Two URLs of which one is
            // refused still give an array, of one object, so the shape follows the number of
            // inputs. With nothing readable, no JSON is printed at all.
            std::cout << (all.size() == 1 && o.inputs.size() == 1 ? all[0] : all).dump(2) << "\n";
        }
        return status;
    }

    static int FetchCompatible(const Options& o) {
        for (const auto& url : o.inputs) {
            // false is an answer here and not an error, so the status stays kExitOk whatever the
            // URLs are.
            const bool ok = S::IsURLFetchCompatible(FromUtf8<T>(url));
            if (o.format == Format::kText) {
                // Both words are padded to 14 characters so that the URLs line up.
                std::cout << (ok ? "compatible    " : "incompatible  ") << url << "\n";
            } else {
                std::cout << (ok ? "true" : "false") << "\n";
            }
        }
        return kExitOk;
    }

    static int URLsRequest(const Options& o) {
        // Checked before the loop, which reads i + 1 and i + 2 without a test: 6 inputs make two
        // entries, 4 are refused.
        if (o.inputs.empty() || o.inputs.size() % 3 != 0) {
            std::cerr << "tavrin urls-request: give entries as SOURCE BOID TYPE triples\n";
            return kExitUsage;
        }
        std::vector<typename S::RequestedDerivedObject> entries;
        for (std::size_t i = 0; i < o.inputs.size(); i += 3) {
            entries.push_back({FromUtf8<T>(o.inputs[i]), FromUtf8<T>(o.inputs[i + 1]), FromUtf8<T>(o.inputs[i + 2])});
        }
        typename S::URLsRequestOptions options;
        options.fallback = o.fallback;
        T body;
        const long r = S::CreateURLsRequestBody(entries, body, options);
        if (r != tavrin::kOk) {
            Complain("urls-request", "entries", "no entry given", r);
            return kExitBadInput;
        }
        std::cout << ToUtf8(body) << "\n";
        return kExitOk;
    }

    static int FetchRequest(const Options& o) {
        std::vector<std::string> ids = o.correlationIDs;
        // Three URLs without IDs get "1", "2" and "3". IDs that were given are not padded or cut
        // to the number of URLs.
        if (ids.empty()) {
            for (std::size_t i = 0; i < o.inputs.size(); ++i) {
                ids.push_back(std::to_string(i + 1));
            }
        }
        typename S::FetchOptions options;
        options.splitTargetedSize = o.splitTargetedSize;
        options.allowPartial = o.allowPartial;
        options.checkVersion = o.checkVersion;
        T url;
        T body;
        const long r = S::CreateFetchURLAndBody(ToStrings(o.inputs), ToStrings(ids), url, body, options);
        // The usage text is filled in whenever the counts differ, but PrintRequest looks at it
        // only after the library has refused, and then returns kExitUsage.
        return PrintRequest("fetch-request", o, url, body, r,
                            ids.size() != o.inputs.size() ? "give one --correlation-id per access URL" : "");
    }

    static int BatchRequest(const Options& o) {
        typename S::BatchOptions options;
        options.allowPartial = o.allowPartial;
        options.fallback = o.fallback;
        options.checkVersion = o.checkVersion;
        T url;
        T body;
        const long r = S::CreateBatchURLAndBody(ToStrings(o.inputs), url, body, options);
        return PrintRequest("batch-request", o, url, body, r, "");
    }

    // kind picks the decoder: "urls", "fetch", and anything else is read as a batch answer. Each
    // branch builds both the JSON and the table, and format decides at the end which of them is
    // printed.
    static int Decode(const std::string& kind, const std::string& name, const std::string& answer, Format format) {
        const T text = FromUtf8<T>(answer);
        long r = tavrin::kOk;
        Json out = Json::object();
        std::string table;
        if (kind == "urls") {
            std::vector<typename S::URLOnObject> records;
            r = S::DecodeURLsRequestAnswer(text, records);
            out["urls"] = RecordsJson<T>::List(records);
            table = RecordTable(out["urls"], {"source", "boid", "type", "version", "element", "derivedVersion", "url"});
        } else if (kind == "fetch") {
            std::vector<typename S::OrvelMedia> medias;
            std::vector<typename S::FetchObject> objects;
            std::vector<typename S::InaccurateObject> inaccurate;
            r = S::DecodeFetchAnswer(text, medias, objects, inaccurate);
            out["ticketWrappers"] = RecordsJson<T>::List(medias);
            out["filesNotFound"] = RecordsJson<T>::List(objects);
            out["inaccurateFiles"] = RecordsJson<T>::List(inaccurate);
            table = "ticket wrappers\n" + RecordTable(out["ticketWrappers"], {"ticket", "url"}) +
                    "\nfiles not found\n" +
                    RecordTable(out["filesNotFound"], {"correlationID", "source", "boid", "type", "emptyReason"}) +
                    "\ninaccurate files\n" +
                    RecordTable(out["inaccurateFiles"],
                                {"correlationID", "source", "boid", "derivedVersion", "updatedAccessURL"});
        } else {
            std::vector<typename S::DynamicURLOnObject> records;
            r = S::DecodeBatchAnswer(text, records);
            out["files"] = RecordsJson<T>::List(records);
            table = RecordTable(out["files"], {"boid", "type", "element", "url", "headers"});
        }
        // Tested after the branches and before any printing, so records collected ahead of a
        // failure are dropped and a refused answer leaves standard output empty.
        if (r != tavrin::kOk) {
            Complain("decode " + kind, name, DescribeAnswerFailure(kind, r), r);
            return kExitBadInput;
        }
        std::cout << (format == Format::kText ? table : out.dump(2) + "\n");
        return kExitOk;
    }

    static int Merge(const std::string& name, const std::string& answer, const Options& o) {
        std::vector<typename S::DynamicURLOnObject> records;
        long r = S::DecodeBatchAnswer(FromUtf8<T>(answer), records);
        if (r != tavrin::kOk) {
            Complain("merge", name, DescribeAnswerFailure("batch", r), r);
            return kExitBadInput;
        }
        std::vector<typename S::MergedURLOnObjects> merged;
        r = S::MergeBatchAnswer(records, merged, o.maxRangeSize);
        // Failed is asked instead of comparing with kOk, so a result that is not kOk but does not
        // count as failed still prints its groups.
        if (tavrin::Failed(r)) {
            Complain("merge", name, "two records with the same url differ in source or boid", r);
            return kExitBadInput;
        }
        const Json groups = RecordsJson<T>::List(merged);
        if (o.format == Format::kText) {
            std::cout << RecordTable(groups, {"url", "headers", "rangeSize", "objects"});
        } else {
            std::cout << groups.dump(2) << "\n";
        }
        return kExitOk;
    }

    static int Demo(const Options& o, const std::vector<std::string>& urls, const std::string& answer);

private:
    // Keeps the order, on which the pairing of access URLs with correlation IDs by position rests.
    static std::vector<T> ToStrings(const std::vector<std::string>& texts) {
        std::vector<T> out;
        out.reserve(texts.size());
        for (const auto& t : texts) {
            out.push_back(FromUtf8<T>(t));
        }
        return out;
    }

    // Expects the code of a refusal. As in Decode, a kind other than "urls" and "fetch" is treated
    // as a batch answer, which is the wording Merge asks for.
    static std::string DescribeAnswerFailure(const std::string& kind, long code) {
        if (code == tavrin::kInvalidArg) {
            return "the answer does not begin with \"{\"";
        }
        if (kind == "urls") {
            return "the answer has no complete top-level \"urls\" array";
        }
        if (kind == "fetch") {
            return "the answer has none of the top-level arrays \"ticketWrappers\", \"filesNotFound\" and "
                   "\"inaccurateFiles\" complete";
        }
        return "the answer has no complete top-level \"files\" array";
    }

    // Shared end of the two request commands. It prints on success; otherwise a usage text, if
    // there is one, takes precedence, and only then are the inputs searched for the URL to blame.
    static int PrintRequest(const std::string& command, const Options& o, const T& url, const T& body, long r,
                            const std::string& usage) {
        if (r == tavrin::kOk) {
            if (o.format == Format::kText) {
                std::cout << "POST " << ToUtf8(url) << "\n\n" << ToUtf8(body) << "\n";
            } else {
                std::cout << ToUtf8(url) << "\n" << ToUtf8(body) << "\n";
            }
            return kExitOk;
        }
        if (!usage.empty()) {
            std::cerr << "tavrin " << command << ": " << usage << "\n";
            return kExitUsage;
        }
        // Name the access URL that was refused.
        using tavrin::detail::URLFault;
        // Goes through all the URLs for a missing marker before looking at any "e" value, so a
        // marker missing in the third URL is reported ahead of a bad element in the first. Empty
        // URLs are passed over in both searches, and only the first hit is named.
        for (const auto& u : o.inputs) {
            if (!u.empty() && tavrin::detail::RequestFault<char>(u) == URLFault::kNoMarker) {
                Complain(command, u, "it lacks \"api/v1/rep?\"", r);
                return kExitBadInput;
            }
        }
        for (const auto& u : o.inputs) {
            std::string_view value;
            if (!u.empty() && tavrin::detail::RequestFault<char>(u, &value) == URLFault::kBadRequestElement) {
                Complain(command, u, "its \"e\" value \"" + std::string(value) + "\" is not an unsigned integer", r);
                return kExitBadInput;
            }
        }
        // Reached when neither search found a URL to blame, so the complaint names the list as a
        // whole and not one of its entries.
        Complain(command, o.inputs.empty() ? "(no access URL)" : "access URLs",
                 o.inputs.empty() ? "no access URL given" : "every access URL is empty: there is no server", r);
        return kExitBadInput;
    }
};

}  // namespace tavrin_tool
