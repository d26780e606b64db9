// Every public operation called from 16 threads at once on shared inputs,
// each thread with its own outputs, must give what one thread gives.
#include "support.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Holds no state of its own. The type parameter carries the string type, so the test below is
// built and run once for each type listed in StringTypes.
template <class T>
class Concurrency : public ::testing::Test {};
TYPED_TEST_SUITE(Concurrency, StringTypes);

// One pass over every public operation; the result is a text that sums up
// every output and code.
template <class T>
std::string Exercise(const std::vector<T>& urls, const T& urlsAnswer, const T& fetchAnswer, const T& batchAnswer) {
    using S = TavrinURLServices<T>;
    std::string out;
    // The semicolon keeps neighbouring codes apart: 1 then 2 gives "1;2;", which cannot be
    // mistaken for a single 12.
    const auto code = [&](long r) { out += std::to_string(r) + ";"; };
    for (const T& url : urls) {
        T host;
        typename S::RequestedObject object;
        // The calls go on whatever this one returned, so a URL that is refused still adds its
        // codes and its outputs to the text.
        code(S::GetRequestedObjectFromURL(url, host, object));
        T key;
        code(S::GetAccessKeyFromRequestedObject(object, key));
        code(S::GetAccessKeyFromURL(url, key));
        out += Utf8(host) + Utf8(key) + (S::IsURLFetchCompatible(url) ? "+" : "-");
    }
    // Reads the first three URLs without a check, so the caller must pass at least three.
    std::vector<typename S::RequestedDerivedObject> entries{{urls[0], urls[1], urls[2]}};
    T body;
    code(S::CreateURLsRequestBody(entries, body, S::kDefaultRequestOptions));
    T url;
    code(S::CreateFetchURLAndBody(urls, urls, url, body, S::kDefaultFetchOptions));
    out += Utf8(url) + Utf8(body);
    code(S::CreateBatchURLAndBody(urls, url, body, S::kDefaultBatchOptions));
    out += Utf8(url) + Utf8(body);
    std::vector<typename S::URLOnObject> urlObjects;
    code(S::DecodeURLsRequestAnswer(urlsAnswer, urlObjects));
    std::vector<typename S::OrvelMedia> medias;
    std::vector<typename S::FetchObject> objects;
    std::vector<typename S::InaccurateObject> inaccurate;
    code(S::DecodeFetchAnswer(fetchAnswer, medias, objects));
    code(S::DecodeFetchAnswer(fetchAnswer, medias, objects, inaccurate));
    std::vector<typename S::DynamicURLOnObject> records;
    code(S::DecodeBatchAnswer(batchAnswer, records));
    std::vector<typename S::MergedURLOnObjects> merged;
    code(S::MergeBatchAnswer(records, merged, 20000));
    typename S::MergeOptions limits;
    limits.maxRanges = 2;
    limits.coalesceRanges = true;
    std::vector<typename S::MergedURLOnObjects> limited;
    code(S::MergeBatchAnswer(records, limited, limits));
    // Each group answered with a whole body, split whole and streamed.
    static const std::string content(70000, 'c');
    // The static text above is built once and then only read. The caller's single-threaded pass
    // has made it before any thread starts.
    typename S::RangeAnswer answer;
    answer.status = 200;
    for (const auto& m : limited) {
        std::vector<typename S::ObjectSlice> slices;
        code(S::SplitRangeAnswer(m, records, answer, content.data(), content.size(), slices));
        typename S::RangeAnswerSplitter splitter;
        std::vector<typename S::ObjectBytes> pieces;
        // The streamed path has an order: Begin takes the group and the answer's head, Feed the
        // body bytes, Finish hands over the slices. The loop below sums up the slices as Finish
        // left them.
        code(splitter.Begin(m, records, answer));
        code(splitter.Feed(content.data(), content.size(), pieces));
        code(splitter.Finish(slices));
        for (const auto& slice : slices) {
            out += std::to_string(slice.found) + ":" + std::to_string(slice.offset) + "+" +
                   std::to_string(slice.length) + ";";
        }
        out += std::to_string(pieces.size()) + ";";
    }
    for (const auto& r : urlObjects) {
        out += Utf8(r.url) + Utf8(r.boid);
    }
    for (const auto& r : medias) {
        out += Utf8(r.ticket);
    }
    for (const auto& r : inaccurate) {
        out += Utf8(r.updatedAccessURL);
    }
    for (const auto& m : merged) {
        // An entry without headers adds an empty string, since headers[0] may be read only when
        // there is one.
        out += Utf8(m.url) + Utf8(m.headers.empty() ? T() : m.headers[0].value) + std::to_string(*m.rangeSize);
    }
    return out;
}

TYPED_TEST(Concurrency, SixteenThreadsAgreeWithOne) {
    using T = TypeParam;
    std::vector<T> urls;
    std::istringstream lines(ReadExample("access_urls.txt"));
    for (std::string line; std::getline(lines, line);) {
        urls.push_back(Make<T>(line));
    }
    // Added last so that urls[0] to urls[2], which Exercise uses as entries, stay those of the
    // example file.
    urls.push_back(Make<T>("x://bad"));
    const T urlsAnswer = Make<T>(ReadExample("urls_answer.json"));
    const T fetchAnswer = Make<T>(ReadExample("fetch_answer.json"));
    const T batchAnswer = Make<T>(ReadExample("batch_answer.json"));
    // The reference text, made before any other thread exists.
    const std::string expected = Exercise(urls, urlsAnswer, fetchAnswer, batchAnswer);

    constexpr int kThreads = 16;
    // Sized up front and never resized, so each thread can write its own element without a lock.
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable is copied because it changes while the thread runs. The rest is
        // captured by reference, is only read or indexed by t, and outlives the threads, which are
        // joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                std::string r = Exercise(urls, urlsAnswer, fetchAnswer, batchAnswer);
                // Round 0 always stores its text; later rounds store only a differing one. A bad
                // round 7 therefore stays in place even when rounds 8 to 19 agree again.
                if (round == 0 || r != expected) {
                    results[static_cast<std::size_t>(t)] = std::move(r);
                }
            }
        });
    }
    // Joining comes before the results are read: it makes the threads' writes visible here.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& r : results) {
        EXPECT_EQ(r, expected);
    }
}

}  // namespace
