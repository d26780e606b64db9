// Splits a merged download's answer fed in small chunks through the nested
// RangeAnswerSplitter, on both roads, linked against the shared library (a
// DLL on Windows) the way an application is: its members must be exported.
#include <TavrinURLServices.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using Url = TavrinURLServices<std::string>;

// A range that lies past 4 GiB in its resource: the positions are 64-bit
// wherever size_t is 32 bits.
int PastFourGiB() {
    // 5000000000 does not fit 32 bits: cut down to them it would read 705032704, which the check
    // on first below would catch.
    const std::string answerText =
        R"({"files":[{"boid":"A","source":"s","version":"1","type":"BIN","url":"http://h.example/big",)"
        R"("headers":[{"name":"Range","value":"bytes=5000000000-5000000009"}]}]})";
    std::vector<Url::DynamicURLOnObject> records;
    std::vector<Url::MergedURLOnObjects> downloads;
    if (Url::DecodeBatchAnswer(answerText, records) != tavrin::kOk ||
        tavrin::Failed(Url::MergeBatchAnswer(records, downloads, 0)) || downloads.size() != 1) {
        std::puts("the record past 4 GiB did not become one download");
        return 1;
    }
    Url::RangeAnswer answer;
    // One range comes back as a plain 206 whose own Content-Range gives the position, with no
    // multipart framing around the body.
    answer.status = 206;
    answer.contentType = "application/octet-stream";
    answer.contentRange = "bytes 5000000000-5000000009/6000000000";
    Url::RangeAnswerSplitter splitter;
    std::vector<Url::ObjectBytes> pieces;
    std::vector<Url::ObjectSlice> slices;
    const std::string body = "0123456789";
    // The || chain runs Begin, Feed and Finish in the order the splitter needs and stops at the
    // first failure. slices[0].first is a position in the whole resource, while objectOffset
    // counts from the start of the object, hence 0 for the first piece.
    if (splitter.Begin(downloads[0], records, answer) != tavrin::kOk ||
        splitter.Feed(body.data(), body.size(), pieces) != tavrin::kOk || splitter.Finish(slices) != tavrin::kOk ||
        slices.size() != 1 || !slices[0].found || slices[0].first != 5000000000ULL || slices[0].length != 10 ||
        pieces.size() != 1 || pieces[0].objectOffset != 0 || std::string(pieces[0].data, pieces[0].size) != body) {
        std::puts("the slice past 4 GiB was not found where it lies");
        return 1;
    }
    return 0;
}

// The checked road through the shared library: a head read line by line,
// the splitter begun at its end with the asked ranges, each object complete
// once its delimiter came, the reader stopping when all are; then a coded
// answer refused with its reason.
int CheckedRoad() {
    Url::RangeAnswerHead head;
    // Each line is handed over with its line end, and the bare "\r\n" at the end is the blank line
    // that closes the head.
    for (const char* line : {"HTTP/1.1 206 Partial Content\r\n", "Content-Type: multipart/byteranges; boundary=B\r\n",
                             "ETag: \"v1\"\r\n", "\r\n"}) {
        if (tavrin::Failed(Url::ReadRangeAnswerHeader(line, head))) {
            std::puts("a head line was refused");
            return 1;
        }
    }
    // The second range asks for the last 5 bytes without saying where they start. Only the answer
    // settles that: of 20 bytes they are 15 to 19, which the check on slices[1].first relies on.
    const std::vector<Url::ByteRangeSpec> asked = {{Url::ByteRangeSpec::Kind::closed, 0, 4, 0},
                                                   {Url::ByteRangeSpec::Kind::suffix, 0, 0, 5}};
    Url::RangeAnswerSplitter splitter;
    if (splitter.Begin(asked, head) != tavrin::kOk) {
        std::puts("Begin refused the asked ranges");
        return 1;
    }
    const std::string body =
        "--B\r\nContent-Range: bytes 0-4/20\r\n\r\nHello\r\n--B\r\nContent-Range: bytes 15-19/20"
        "\r\n\r\nWorld\r\n--B--\r\nand an epilogue the reader never needs";
    std::vector<Url::ObjectBytes> pieces;
    std::vector<std::size_t> completed;
    std::size_t at = 0;
    // One byte per call makes every delimiter and part header straddle calls. The loop asks
    // AllComplete before each byte, so it stops at the first byte that completes both objects.
    for (; at < body.size() && !splitter.AllComplete(); ++at) {
        if (splitter.Feed(body.data() + at, 1, pieces, completed) != tavrin::kOk) {
            std::puts("Feed failed on the checked road");
            return 1;
        }
    }
    std::vector<Url::ObjectSlice> slices;
    // completed gathers the object indexes across all the Feed calls. The 5 is the length of
    // "--B--", so at must stand right behind the closing delimiter, with the epilogue not fed. The
    // ETag keeps its quotes.
    if (splitter.Finish(slices) != tavrin::kOk || completed != std::vector<std::size_t>{0, 1} ||
        at != body.find("--B--") + 5 || slices.size() != 2 || slices[1].first != 15 || head.etag != "\"v1\"") {
        std::puts("the checked road did not complete both objects where their delimiters end");
        return 1;
    }
    // The same splitter is begun again with the same ranges; only the coding has changed, so the
    // refusal must come from it, and Diagnosis must name it as the reason.
    head.contentEncoding = "gzip";
    if (splitter.Begin(asked, head) != tavrin::kFail || splitter.Diagnosis().reason != tavrin::Reason::kCodedBody) {
        std::puts("a coded body was not refused");
        return 1;
    }
    Url::DynamicURLOnObject record;
    // A file URL must be turned down as an invalid argument before anything is sent.
    record.url = "file:///etc/passwd";
    if (Url::CheckSendable(record) != tavrin::kInvalidArg || Url::RecommendedMergeOptions().maxRanges != 10) {
        std::puts("CheckSendable or RecommendedMergeOptions");
        return 1;
    }
    return 0;
}

int main() {
    if (PastFourGiB() != 0 || CheckedRoad() != 0) {
        return 1;
    }
    // The records share a URL and differ in element and range, so they have to merge into one
    // download that carries two objects.
    const std::string answerText =
        R"({"files":[{"boid":"A","element":1,"source":"s","version":"1","type":"BIN","url":"http://h.example/x",)"
        R"("headers":[{"name":"Range","value":"bytes=0-9"}]},)"
        R"({"boid":"A","element":2,"source":"s","version":"1","type":"BIN","url":"http://h.example/x",)"
        R"("headers":[{"name":"Range","value":"bytes=20-29"}]}]})";
    std::vector<Url::DynamicURLOnObject> records;
    std::vector<Url::MergedURLOnObjects> downloads;
    if (Url::DecodeBatchAnswer(answerText, records) != tavrin::kOk || records.size() != 2 ||
        tavrin::Failed(Url::MergeBatchAnswer(records, downloads, 0)) || downloads.size() != 1 ||
        downloads[0].objects.size() != 2) {
        std::puts("the batch answer did not become one merged download of two objects");
        return 1;
    }
    std::string content(100, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // Bytes 0-9 read "abcdefghij" and 20-29 read "uvwxyzabcd", so mixing up the two objects
        // shows in the comparison at the end.
        content[i] = static_cast<char>('a' + i % 26);
    }
    // Each part carries its own Content-Range, which is why the answer's head below sets none. The
    // line break before a delimiter belongs to the delimiter and not to the object's bytes.
    const std::string body = "--SEP\r\nContent-Range: bytes 0-9/100\r\n\r\n" + content.substr(0, 10) +
                             "\r\n--SEP\r\nContent-Range: bytes 20-29/100\r\n\r\n" + content.substr(20, 10) +
                             "\r\n--SEP--\r\n";
    Url::RangeAnswer answer;
    answer.status = 206;
    answer.contentType = "multipart/byteranges; boundary=SEP";

    Url::RangeAnswerSplitter splitter;
    // Moving before Begin makes the program need the move constructor from the library as well,
    // and shows that the moved-to splitter works. Only moved is used from here on.
    Url::RangeAnswerSplitter moved(std::move(splitter));
    if (moved.Begin(downloads[0], records, answer) != tavrin::kOk) {
        std::puts("Begin refused the answer");
        return 1;
    }
    std::vector<std::string> bytes(2);
    // Steps of 7 bytes cut through delimiters, headers and data. The body is 113 bytes long, so
    // the last chunk is a single byte; the first object's data starts at offset 39 and comes as 3
    // bytes in one chunk and 7 in the next.
    for (std::size_t at = 0; at < body.size(); at += 7) {
        // A new vector for each chunk keeps pieces already appended from being appended again.
        std::vector<Url::ObjectBytes> pieces;
        const std::size_t size = body.size() - at < 7 ? body.size() - at : 7;
        if (moved.Feed(body.data() + at, size, pieces) != tavrin::kOk) {
            std::puts("Feed failed");
            return 1;
        }
        for (const Url::ObjectBytes& p : pieces) {
            // p.object says which object a piece belongs to; at() throws if it names one beyond
            // the two expected.
            bytes.at(p.object).append(p.data, p.size);
        }
    }
    std::vector<Url::ObjectSlice> slices;
    if (moved.Finish(slices) != tavrin::kOk || slices.size() != 2) {
        std::puts("Finish did not find both objects");
        return 1;
    }
    for (std::size_t k = 0; k < 2; ++k) {
        // index refers to the record an object came from, which need not equal its place k in the
        // download. Record 0 asked from byte 0, the other from byte 20.
        const std::size_t first = downloads[0].objects[k].index == 0 ? 0 : 20;
        if (bytes[k] != content.substr(first, 10)) {
            std::printf("object %zu: wrong bytes \"%s\"\n", k, bytes[k].c_str());
            return 1;
        }
    }
    std::puts("streamed 2 objects");
    return 0;
}
