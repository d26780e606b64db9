// The HTTP glue of the README end to end: libcurl's header lines read into a
// RangeAnswerHead, the splitter begun at the end of the head, the body fed
// as it streams, the transfer cut as soon as the splitter has all it needs
// or refuses the answer. The servers are small misbehaving ones on
// loopback, each bounded in bytes and time.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <TavrinURLServices.h>

#include <string>
#include <vector>

#include "range_answers.h"
#include "servers/loopback_http.h"

namespace {

using Url = TavrinURLServices<std::string>;
using tavrin::Reason;
using tavrin_test::LoopbackConnection;
using tavrin_test::LoopbackRequest;
using tavrin_test::LoopbackServer;

// The 4096 here and the "/4096" that Part writes into its Content-Range lines must stay the same
// number. Expected bytes are cut from this string, so a range a-b is compared with substr(a, b - a
// + 1).
const std::string kContent = range_answers::Source(4096, "SEP");

// One download as the README's Transfer makes it.
struct Transfer {
    // Both pointers are borrowed from locals of Fetch and must be set before the transfer starts,
    // because OnHeader dereferences them as soon as a head ends.
    const Url::MergedURLOnObjects* entry = nullptr;
    const std::vector<Url::DynamicURLOnObject>* records = nullptr;
    Url::RangeAnswerHead head;
    Url::RangeAnswerSplitter splitter;
    // Starts as a failure so that OnBody refuses bytes that come before Begin has accepted a head.
    long begun = tavrin::kFail;
    bool bodyStarted = false;
    bool stopped = false;  // cut by the reader once every object was complete
    unsigned long long received = 0;
    std::vector<std::string> bytes;
    std::vector<std::size_t> completed;

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        if (t.bodyStarted) {
            return size * count;  // trailers: not the head
        }
        // kFalse marks the end of one head. Should several heads come before the body, Begin runs
        // again for each and the last result is the one OnBody obeys.
        if (Url::ReadRangeAnswerHeader(std::string(data, size * count), t.head) == tavrin::kFalse) {
            t.begun = t.splitter.Begin(*t.entry, *t.records, t.head);  // the end of a head
        }
        return size * count;
    }

    // libcurl takes a return value other than size * count as a write error and ends the transfer,
    // so returning 0 is how the reader cuts the connection, after success as well as after a
    // refusal. The bytes of a refused call still count in received.
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        t.bodyStarted = true;
        t.received += size * count;
        if (t.begun != tavrin::kOk) {
            return 0;  // refused, or no object can come (S_FALSE): stop reading
        }
        std::vector<Url::ObjectBytes> pieces;
        const long fed = t.splitter.Feed(data, size * count, pieces, t.completed);
        // Appended before fed is looked at, so pieces that came ahead of a fault are kept: the
        // repeated-part test gets its 100 bytes of object 0 although the transfer ends in kFail.
        // append also copies them before libcurl takes its buffer back.
        for (const Url::ObjectBytes& p : pieces) {  // final for the objects listed complete, even after a fault
            t.bytes.at(p.object).append(p.data, p.size);
        }
        if (fed != tavrin::kOk) {
            return 0;
        }
        if (t.splitter.AllComplete()) {
            t.stopped = true;
            return 0;  // all that was asked has come and been checked
        }
        return size * count;
    }
};

struct Fetched {
    long result = 0;
    Reason reason = Reason::kNone;
    std::vector<Url::ObjectSlice> slices;
    std::vector<std::string> bytes;
    std::vector<std::size_t> completed;
    unsigned long long received = 0;
    bool stopped = false;
};

// Turns each range into a record of the same URL, merges the records to one download, runs the
// transfer and copies the outcome out. "0-99" becomes the header "Range: bytes=0-99".
Fetched Fetch(const std::string& url, const std::vector<std::string>& ranges) {
    std::vector<Url::DynamicURLOnObject> records(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        records[i].url = url;
        records[i].headers = {{"Range", "bytes=" + ranges[i]}};
    }
    std::vector<Url::MergedURLOnObjects> downloads;
    EXPECT_GE(Url::MergeBatchAnswer(records, downloads, Url::RecommendedMergeOptions()), 0);
    EXPECT_EQ(downloads.size(), 1U);
    EXPECT_EQ(Url::CheckSendable(downloads.at(0)), tavrin::kOk);

    Transfer t;
    t.entry = &downloads[0];
    t.records = &records;
    t.bytes.resize(ranges.size());
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    // curl_slist_append copies the text, so the temporary string may go. It returns the list's
    // head, which has to be kept for the next call and for curl_slist_free_all.
    for (const Url::HeaderField& h : downloads[0].headers) {
        headers = curl_slist_append(headers, (h.name + ": " + h.value).c_str());
    }
    // No Accept-Encoding and no decoding: ranges count the stored bytes.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 15000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // A timeout is the one code that fails here: a reader that stops in OnBody makes libcurl
    // report a write error, which is the expected end in several tests.
    EXPECT_NE(code, CURLE_OPERATION_TIMEDOUT) << "the reader did not stop by itself";

    Fetched f;
    f.result = t.splitter.Finish(f.slices);
    f.reason = t.splitter.Diagnosis().reason;
    f.bytes = t.bytes;
    f.completed = t.completed;
    f.received = t.received;
    f.stopped = t.stopped;
    return f;
}

// The leading CRLF belongs to the delimiter, not to the data before it. The length of data is not
// compared with first and last, which lets a test announce 0-99 and send 90 bytes. The closing
// "--SEP--" is left to the caller.
std::string Part(unsigned long long first, unsigned long long last, std::string data) {
    return "\r\n--SEP\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/4096\r\n\r\n" +
           data;
}

// 64 << 20 is 67108864 bytes, while the endless tests demand that fewer than 1 << 20, or 1048576,
// reach OnBody, so running on to the cap cannot pass for an early stop.
constexpr unsigned long long kCap = 64ULL << 20;  // what a misbehaving server sends at most
const char* const kMultipartHead =
    "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=SEP\r\nConnection: close\r\n\r\n";

TEST(RangeHttp, AServerRepeatingOnePartIsCutShort) {
    LoopbackServer server([](const LoopbackRequest&, LoopbackConnection& conn) {
        // The range 200-299 never comes, so AllComplete cannot end this transfer; the repeat of
        // 0-99 has to.
        tavrin_test::SendEndless(conn, kMultipartHead, Part(0, 99, kContent.substr(0, 100)), kCap, 0, 10);
        conn.Close();
    });
    const Fetched f = Fetch(server.Url("/o1"), {"0-99", "200-299"});
    EXPECT_EQ(f.result, tavrin::kFail);
    EXPECT_EQ(f.reason, Reason::kRepeatedPart);
    EXPECT_EQ(f.bytes[0], kContent.substr(0, 100));
    EXPECT_EQ(f.completed, (std::vector<std::size_t>{0}));  // its delimiter came; the next part was the repeat
    EXPECT_LT(f.received, 1U << 20);
}

TEST(RangeHttp, AnEndlessWholeBodyIsReadOnlyAsFarAsAsked) {
    LoopbackServer server([](const LoopbackRequest&, LoopbackConnection& conn) {
        tavrin_test::SendEndless(conn, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", kContent, kCap, 0, 10);
        conn.Close();
    });
    // The last byte asked for is 1099, so both objects are complete within the first 4096 bytes
    // and nothing after them need be read.
    const Fetched f = Fetch(server.Url("/o1"), {"0-99", "1000-1099"});
    EXPECT_TRUE(f.stopped);
    EXPECT_EQ(f.result, tavrin::kOk);
    EXPECT_EQ(f.bytes[0], kContent.substr(0, 100));
    EXPECT_EQ(f.bytes[1], kContent.substr(1000, 100));
    EXPECT_LT(f.received, 1U << 20);
}

TEST(RangeHttp, ACodedBodyIsRefusedBeforeAnyByteIsHandedOut) {
    LoopbackServer server([](const LoopbackRequest&, LoopbackConnection& conn) {
        // Bytes 0-299 would cover both ranges asked for, so the Content-Encoding line is what
        // stands against this answer.
        const std::string body = kContent.substr(0, 300);  // not gzip at all: its Content-Range would not hold
        conn.Send(
            "HTTP/1.1 206 Partial Content\r\nContent-Encoding: gzip\r\nContent-Range: bytes 0-299/4096\r\n"
            "Content-Length: 300\r\nConnection: close\r\n\r\n" +
            body);
        conn.Close();
    });
    const Fetched f = Fetch(server.Url("/o1"), {"0-99", "200-299"});
    EXPECT_EQ(f.result, tavrin::kFail);
    EXPECT_EQ(f.reason, Reason::kCodedBody);
    EXPECT_TRUE(f.bytes[0].empty() && f.bytes[1].empty());
}

TEST(RangeHttp, AShortPartNeverCompletesItsObject) {
    LoopbackServer server([](const LoopbackRequest&, LoopbackConnection& conn) {
        // The first part announces 100 bytes and the next delimiter comes after 90. The second
        // part is whole, yet it is not listed as completed either, because the fault ends the
        // transfer.
        const std::string body =
            Part(0, 99, kContent.substr(0, 90)) + Part(200, 299, kContent.substr(200, 100)) + "\r\n--SEP--\r\n";
        conn.Send(kMultipartHead + body);
        conn.Close();
    });
    const Fetched f = Fetch(server.Url("/o1"), {"0-99", "200-299"});
    EXPECT_EQ(f.result, tavrin::kFail);
    EXPECT_EQ(f.reason, Reason::kPartLength);
    EXPECT_TRUE(f.completed.empty());
}

TEST(RangeHttp, ANotFoundIsToldFromAMissingRange) {
    LoopbackServer server([](const LoopbackRequest& request, LoopbackConnection& conn) {
        if (request.target == "/gone") {
            conn.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here\n");
        } else {
            // Only the first range served, as lighttpd serves only its first ten.
            const std::string body = Part(0, 99, kContent.substr(0, 100)) + "\r\n--SEP--\r\n";
            conn.Send(std::string(kMultipartHead) + body);
        }
        conn.Close();
    });
    const Fetched gone = Fetch(server.Url("/gone"), {"0-99", "200-299"});
    EXPECT_EQ(gone.result, tavrin::kFalse);
    EXPECT_EQ(gone.reason, Reason::kNoRangeStatus);
    const Fetched dropped = Fetch(server.Url("/o1"), {"0-99", "200-299"});
    EXPECT_EQ(dropped.result, tavrin::kFalse);
    EXPECT_EQ(dropped.reason, Reason::kObjectsMissing);
    EXPECT_EQ(dropped.bytes[0], kContent.substr(0, 100));
}

TEST(RangeHttp, AGoodServerGivesEveryObject) {
    LoopbackServer server([](const LoopbackRequest& request, LoopbackConnection& conn) {
        const auto range = request.headers.find("range");
        conn.Send(tavrin_test::RangeResponse(kContent, range == request.headers.end() ? "" : range->second));
        conn.Close();
    });
    // "4000-4199" runs past the last byte, 4095: the object is complete with the 96 bytes that
    // exist, which is what substr(4000) yields.
    const Fetched f = Fetch(server.Url("/o1"), {"0-99", "200-299", "4000-4199"});
    EXPECT_EQ(f.result, tavrin::kOk);
    EXPECT_EQ(f.bytes,
              (std::vector<std::string>{kContent.substr(0, 100), kContent.substr(200, 100), kContent.substr(4000)}));
    EXPECT_EQ(f.completed.size(), 3U);
}

}  // namespace
