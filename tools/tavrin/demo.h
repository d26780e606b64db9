// tavrin demo: the whole batch road on the bundled examples.
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

namespace tavrin_tool {

// Prints four numbered sections in order: keys and the batch request come from urls, the decoded
// records from answer, and the downloads from those records. A URL without a key only marks its
// own row, while a failure in a later step complains and returns kExitBadInput, with the sections
// before it already printed.
template <class T>
int Commands<T>::Demo(const Options& o, const std::vector<std::string>& urls, const std::string& answer) {
    const bool unicode = !std::is_same_v<T, std::string>;
    std::cout << "Tavrin URL Services demo: from access URLs to merged downloads ("
              << (unicode ? "OskUnicodeString" : "std::string") << " instantiation)\n\n";

    std::cout << "1. Access URLs (" << o.examplesDir << "/access_urls.txt) and their access keys\n";
    std::vector<std::vector<std::string>> rows{{"   #", "access key (host, tenant, timestamp, signature dropped)"}};
    for (std::size_t i = 0; i < urls.size(); ++i) {
        T key;
        const long r = S::GetAccessKeyFromURL(FromUtf8<T>(urls[i]), key);
        // A refused URL keeps its row and shows the name of the result code in place of the key,
        // so the numbers still match the positions in urls.
        rows.push_back({"   " + std::to_string(i), r == tavrin::kOk ? ToUtf8(key) : CodeName(r)});
    }
    std::cout << Table(rows) << "\n";

    T requestURL;
    T body;
    const long built = S::CreateBatchURLAndBody(ToStrings(urls), requestURL, body, S::kDefaultBatchOptions);
    if (built != tavrin::kOk) {
        Complain("demo", "access_urls.txt", "the batch request could not be built", built);
        return kExitBadInput;
    }
    std::string shown = ToUtf8(body);
    // Only the printed copy is broken into lines; body keeps its text. The replacement is 9
    // characters long, so at + 8 is its final "{" and the search goes on from there without
    // meeting the same place twice.
    for (std::size_t at = shown.find("}, {"); at != std::string::npos; at = shown.find("}, {", at + 8)) {
        shown.replace(at, 4, "},\n     {");
    }
    std::cout << "2. The batch request built from them (one file object per line)\n"
              << "   POST " << ToUtf8(requestURL) << "\n   " << shown << "\n\n";

    std::vector<typename S::DynamicURLOnObject> records;
    const long decoded = S::DecodeBatchAnswer(FromUtf8<T>(answer), records);
    if (decoded != tavrin::kOk) {
        Complain("demo", "batch_answer.json", DescribeAnswerFailure("batch", decoded), decoded);
        return kExitBadInput;
    }
    std::cout << "3. The service's answer (" << o.examplesDir << "/batch_answer.json) decoded into " << records.size()
              << " records\n";
    rows = {{"   #", "boid", "type", "element", "download url", "headers"}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The table reads the record through its JSON form, so the same field names serve both
        // string types.
        const Json j = RecordsJson<T>::Of(records[i]);
        std::string headers;
        for (const auto& h : j["headers"]) {
            // Several headers share one cell as "name: value; name: value"; a record without
            // headers leaves it empty.
            headers +=
                (headers.empty() ? "" : "; ") + h["name"].get<std::string>() + ": " + h["value"].get<std::string>();
        }
        rows.push_back(
            {"   " + std::to_string(i), Cell(j["boid"]), Cell(j["type"]), Cell(j["element"]), Cell(j["url"]), headers});
    }
    std::cout << Table(rows) << "\n";

    std::vector<typename S::MergedURLOnObjects> merged;
    const long result = S::MergeBatchAnswer(records, merged, o.maxRangeSize);
    // Tests for failure and not for kOk, since a result may be something other than kOk without
    // being an error; its name is printed in the heading below.
    if (tavrin::Failed(result)) {
        Complain("demo", "batch_answer.json", "records of one URL disagree on source or boid", result);
        return kExitBadInput;
    }
    std::cout << "4. Merged by download URL: " << records.size() << " records, " << merged.size() << " downloads ("
              << CodeName(result) << ")\n";
    for (const auto& m : merged) {
        std::cout << "   GET " << ToUtf8(m.url) << "\n";
        for (const auto& h : m.headers) {
            std::cout << "       " << ToUtf8(h.name) << ": " << ToUtf8(h.value) << "\n";
        }
        std::string which;
        // An empty objects list marks a record that was passed through, and it is handled first
        // because the other branch describes the objects.
        if (m.objects.empty()) {
            which = "one record passed through unmerged (its range cannot be merged)";
        } else {
            which = std::string(m.objects.size() == 1 ? "record " : "records ");
            for (std::size_t k = 0; k < m.objects.size(); ++k) {
                which += (k ? ", " : "") + std::to_string(m.objects[k].index);
                // element is optional, so it is tested before it is read and left out of the text
                // when absent.
                if (m.objects[k].element) {
                    which += " (element " + std::to_string(*m.objects[k].element) + ")";
                }
            }
            which += " of " + ToUtf8(m.boid) + " " + ToUtf8(m.type);
            // rangeSize is dereferenced only when there are two or more objects; a single one is
            // reported without a size.
            which += m.objects.size() == 1
                         ? ", downloaded on its own"
                         : ", merged into one request spanning " + std::to_string(*m.rangeSize) + " bytes";
        }
        std::cout << "       -> " << which << "\n";
    }
    return kExitOk;
}

}  // namespace tavrin_tool
