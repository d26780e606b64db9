// A stand-in for the stored-content service, to try `tavrin get` on one's own
// machine: it serves the files of one folder on 127.0.0.1 and answers the
// batch request for them, as the service would.
//
//   stand_in_service [--port N] [--piece-size N] [--print-urls] FOLDER
//
// At start it prints on standard output, one a line, the access URLs of the
// folder's files: one for each regular file (the whole file), and for a file
// longer than one piece one for each of its first 16 pieces (element K:
// bytes K*N to K*N+N-1, N the piece size, 16384 unless --piece-size). Then it
// says on standard error where it serves and answers until it is stopped
// (Ctrl-C, SIGTERM). --print-urls prints the URLs and ends.
//
//   POST .../api/v1/reps   the batch request {"files": [{"source", "boid",
//                          "element", ...}]}: each entry whose boid names a
//                          file of the folder gets a record with that file's
//                          download URL, and a Range header for its piece
//                          when it has an element; others are left out.
//   GET /files/NAME        the file, whole (200), one range (206), several
//                          (206 multipart/byteranges), or 416.
//
// It answers one request a connection ("Connection: close"), one connection
// at a time; it waits at most 10 seconds for a request's bytes and reads at
// most 16 KiB of head and 16 MiB of body. A name is looked up among the
// folder's regular files (its own, not through a symbolic link), so no
// request reaches a file outside it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxHead = std::size_t{16} << 10;
constexpr std::size_t kMaxBody = std::size_t{16} << 20;
constexpr std::size_t kBlock = std::size_t{64} << 10;
constexpr int kWaitSeconds = 10;
constexpr unsigned long long kPiecesShown = 16;
constexpr std::size_t kMaxRanges = 1000;  // a longer Range gets the whole file
constexpr const char* kBoundary = "stand-in-service-3f9a1c";

struct Settings {
    fs::path folder;
    int port = 8357;
    unsigned long long pieceSize = 16384;
    bool printOnly = false;
};

// ---- Names in URLs: percent-encoded but for the unreserved characters.

std::string PercentEncoded(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if ((std::isalnum(u) != 0 && u < 0x80) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    return -1;
}

// text with its %XX decoded; none when a "%" is not followed by two hex
// digits.
std::optional<std::string> PercentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
    }
    return out;
}

// ---- The folder's files.

// The regular files of the folder (not through symbolic links, not hidden),
// by name, with their sizes.
std::map<std::string, unsigned long long> FilesOf(const fs::path& folder) {
    std::map<std::string, unsigned long long> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code statError;
        if (!name.empty() && name[0] != '.' && it->symlink_status(statError).type() == fs::file_type::regular) {
            const auto size = it->file_size(statError);
            if (!statError) {
                files[name] = size;
            }
        }
    }
    return files;
}

std::string Extension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string("bin") : name.substr(dot + 1);
}

unsigned long long PiecesOf(unsigned long long size, unsigned long long pieceSize) {
    return size / pieceSize + (size % pieceSize != 0 ? 1 : 0);
}

// The access URLs of the folder's files, served at base.
std::vector<std::string> AccessURLs(const Settings& s, const std::string& base) {
    std::vector<std::string> urls;
    const std::string marker = base + "/stand-in/api/v1/rep?s=files&id=";
    for (const auto& [name, size] : FilesOf(s.folder)) {
        const std::string id = PercentEncoded(name);
        std::string whole = marker;
        whole.append(id).append("&f=").append(id).append("&fmt=").append(PercentEncoded(Extension(name)));
        urls.push_back(whole.append("&v=1&type=file"));
        const unsigned long long pieces = PiecesOf(size, s.pieceSize);
        for (unsigned long long k = 0; pieces > 1 && k < pieces && k < kPiecesShown; ++k) {
            std::string piece = marker;
            piece.append(id).append("&e=").append(std::to_string(k));
            urls.push_back(piece.append("&v=1&type=piece"));
        }
    }
    return urls;
}

// ---- HTTP on one connection.

struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
bool SendAll(int fd, const std::string& text) {
    return SendAll(fd, text.data(), text.size());
}

void SendStatus(int fd, const std::string& status, const std::string& extra = "") {
    SendAll(fd, "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\n" + extra + "Connection: close\r\n\r\n");
}

std::string Lower(std::string text) {
    for (char& ch : text) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return text;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads into buffer until it holds at least size bytes; false when the peer
// ends, fails or waits too long first.
bool ReadAtLeast(int fd, std::string& buffer, std::size_t size) {
    char chunk[16384];
    while (buffer.size() < size) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// The head's request line and fields; false when it is no HTTP/1 head.
bool ParseHead(const std::string& head, Request& q) {
    std::size_t at = head.find("\r\n");
    const std::string line = head.substr(0, at);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1 || line.compare(sp2 + 1, 7, "HTTP/1.") != 0) {
        return false;
    }
    q.method = line.substr(0, sp1);
    q.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (at != std::string::npos && at + 2 < head.size()) {
        const auto next = head.find("\r\n", at + 2);
        const std::string field = head.substr(at + 2, next - at - 2);
        const auto colon = field.find(':');
        if (colon == std::string::npos) {
            return false;
        }
        q.headers[Lower(Trimmed(field.substr(0, colon)))] = Trimmed(field.substr(colon + 1));
        at = next;
    }
    return true;
}

// Reads one request: its head, and its body by Content-Length. On a fault
// the answer is sent here and false returned.
bool ReadRequest(int fd, Request& q) {
    std::string buffer;
    std::size_t headEnd = std::string::npos;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHead || !ReadAtLeast(fd, buffer, buffer.size() + 1)) {
            if (buffer.size() > kMaxHead) {
                SendStatus(fd, "431 Request Header Fields Too Large");
            }
            return false;
        }
    }
    if (headEnd > kMaxHead || !ParseHead(buffer.substr(0, headEnd + 2), q)) {
        SendStatus(fd, "400 Bad Request");
        return false;
    }
    if (q.headers.count("transfer-encoding") != 0) {
        SendStatus(fd, "411 Length Required");
        return false;
    }
    unsigned long long length = 0;
    const auto field = q.headers.find("content-length");
    if (field != q.headers.end()) {
        const std::string& value = field->second;
        if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
            SendStatus(fd, "400 Bad Request");
            return false;
        }
        length = std::stoull(value);
    }
    if (length > kMaxBody) {
        SendStatus(fd, "413 Content Too Large");
        return false;
    }
    if (length > 0 && Lower(q.headers["expect"]) == "100-continue" && buffer.size() == headEnd + 4) {
        SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (!ReadAtLeast(fd, buffer, headEnd + 4 + length)) {
        return false;
    }
    q.body = buffer.substr(headEnd + 4, length);
    return true;
}

// ---- The batch request.

std::string StringMember(const rapidjson::Value& entry, const char* name) {
    const auto member = entry.FindMember(name);
    return member != entry.MemberEnd() && member->value.IsString()
               ? std::string(member->value.GetString(), member->value.GetStringLength())
               : std::string();
}

void WriteString(rapidjson::Writer<rapidjson::StringBuffer>& w, const char* name, const std::string& value) {
    w.Key(name);
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// One record of the answer for one entry of the request; false when the
// entry names no file (or no piece) of the folder.
bool WriteRecord(rapidjson::Writer<rapidjson::StringBuffer>& w, const rapidjson::Value& entry, const Settings& s,
                 const std::string& base, const std::map<std::string, unsigned long long>& files) {
    if (!entry.IsObject()) {
        return false;
    }
    const auto name = PercentDecoded(StringMember(entry, "boid"));
    const auto file = name ? files.find(*name) : files.end();
    if (file == files.end()) {
        return false;
    }
    const auto element = entry.FindMember("element");
    const bool piece = element != entry.MemberEnd() && element->value.IsUint64();
    const unsigned long long k = piece ? element->value.GetUint64() : 0;
    if (piece && (k >= PiecesOf(file->second, s.pieceSize) || k > ~0ULL / s.pieceSize)) {
        return false;
    }
    w.StartObject();
    for (const char* member : {"source", "boid", "version", "type"}) {
        WriteString(w, member, StringMember(entry, member));
    }
    WriteString(w, "filename", *name);
    WriteString(w, "format", Extension(*name));
    if (piece) {
        w.Key("element");
        w.Uint64(k);
    }
    WriteString(w, "url", base + "/files/" + PercentEncoded(*name));
    w.Key("headers");
    w.StartArray();
    if (piece) {
        const unsigned long long last = std::min(file->second, (k + 1) * s.pieceSize) - 1;
        w.StartObject();
        WriteString(w, "name", "Range");
        WriteString(w, "value", "bytes=" + std::to_string(k * s.pieceSize) + "-" + std::to_string(last));
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return true;
}

void AnswerBatch(int fd, const Request& q, const Settings& s, const std::string& base) {
    rapidjson::Document body;
    body.Parse(q.body.data(), q.body.size());
    if (body.HasParseError() || !body.IsObject() || !body.HasMember("files") || !body["files"].IsArray()) {
        SendStatus(fd, "400 Bad Request");
        return;
    }
    const auto files = FilesOf(s.folder);
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> w(text);
    w.StartObject();
    w.Key("files");
    w.StartArray();
    for (const auto& entry : body["files"].GetArray()) {
        WriteRecord(w, entry, s, base, files);
    }
    w.EndArray();
    w.EndObject();
    SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(text.GetSize()) + "\r\nConnection: close\r\n\r\n");
    SendAll(fd, text.GetString(), text.GetSize());
}

// ---- Downloads.

using Span = std::pair<unsigned long long, unsigned long long>;  // first, last

// The satisfiable ranges of a Range value for a content of size bytes; none
// when the value cannot be read (the whole content is sent then).
std::optional<std::vector<Span>> RangesOf(const std::string& value, unsigned long long size) {
    if (Lower(value.substr(0, 6)) != "bytes=") {
        return std::nullopt;
    }
    std::vector<Span> spans;
    std::size_t count = 0;
    std::size_t at = 6;
    while (at <= value.size()) {
        const auto comma = std::min(value.find(',', at), value.size());
        const std::string item = Trimmed(value.substr(at, comma - at));
        const auto dash = item.find('-');
        const std::string a = item.substr(0, dash);
        const std::string b = dash == std::string::npos ? "" : item.substr(dash + 1);
        const auto digits = [](const std::string& t) {
            return !t.empty() && t.size() <= 19 && t.find_first_not_of("0123456789") == std::string::npos;
        };
        if (dash == std::string::npos || (!digits(a) && !digits(b)) || (!a.empty() && !digits(a)) ||
            (!b.empty() && !digits(b)) || ++count > kMaxRanges) {
            return std::nullopt;
        }
        if (a.empty()) {  // the last b bytes
            const unsigned long long n = std::stoull(b);
            if (n > 0 && size > 0) {
                spans.emplace_back(size - std::min(n, size), size - 1);
            }
        } else {
            const unsigned long long first = std::stoull(a);
            const unsigned long long last = b.empty() ? ~0ULL : std::stoull(b);
            if (last < first) {
                return std::nullopt;
            }
            if (first < size) {
                spans.emplace_back(first, std::min(last, size - 1));
            }
        }
        at = comma + 1;
    }
    return spans;
}

// Sends bytes first to last of the file; false when it cannot be read.
bool SendSpan(int fd, std::ifstream& in, const Span& span) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(span.first));
    std::vector<char> block(kBlock);
    unsigned long long left = span.second - span.first + 1;
    while (left > 0) {
        const auto n = static_cast<std::size_t>(std::min<unsigned long long>(left, block.size()));
        if (!in.read(block.data(), static_cast<std::streamsize>(n)) || !SendAll(fd, block.data(), n)) {
            return false;
        }
        left -= n;
    }
    return true;
}

void AnswerDownload(int fd, const Request& q, const Settings& s) {
    const auto name = PercentDecoded(q.target.substr(std::strlen("/files/")));
    const auto files = FilesOf(s.folder);
    const auto file = name ? files.find(*name) : files.end();
    if (file == files.end()) {
        SendStatus(fd, "404 Not Found");
        return;
    }
    std::ifstream in(s.folder / *name, std::ios::binary);
    const unsigned long long size = file->second;
    const auto range = q.headers.find("range");
    const auto spans = range == q.headers.end() ? std::nullopt : RangesOf(range->second, size);
    const std::string common = "Accept-Ranges: bytes\r\nConnection: close\r\n";
    if (!spans || size == 0) {
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                        std::to_string(size) + "\r\n" + common + "\r\n");
        if (size > 0) {
            SendSpan(fd, in, {0, size - 1});
        }
        return;
    }
    const std::string total = "/" + std::to_string(size);
    if (spans->empty()) {
        SendStatus(fd, "416 Range Not Satisfiable", "Content-Range: bytes */" + std::to_string(size) + "\r\n");
        return;
    }
    const auto contentRange = [&total](const Span& r) {
        return "Content-Range: bytes " + std::to_string(r.first) + "-" + std::to_string(r.second) + total + "\r\n";
    };
    if (spans->size() == 1) {
        const Span& r = spans->front();
        SendAll(fd, "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n" + contentRange(r) +
                        "Content-Length: " + std::to_string(r.second - r.first + 1) + "\r\n" + common + "\r\n");
        SendSpan(fd, in, r);
        return;
    }
    // Several ranges: one part each, in the order asked, by the lengths of
    // their heads and bytes.
    std::vector<std::string> heads;
    unsigned long long length = 0;
    for (const Span& r : *spans) {
        heads.push_back(std::string(heads.empty() ? "" : "\r\n") + "--" + kBoundary +
                        "\r\nContent-Type: application/octet-stream\r\n" + contentRange(r) + "\r\n");
        length += heads.back().size() + (r.second - r.first + 1);
    }
    const std::string closing = std::string("\r\n--") + kBoundary + "--\r\n";
    SendAll(fd,
            "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=" + std::string(kBoundary) +
                "\r\nContent-Length: " + std::to_string(length + closing.size()) + "\r\n" + common + "\r\n");
    for (std::size_t i = 0; i < spans->size(); ++i) {
        if (!SendAll(fd, heads[i]) || !SendSpan(fd, in, (*spans)[i])) {
            return;
        }
    }
    SendAll(fd, closing);
}

void Serve(int fd, const Settings& s, const std::string& base) {
    const timeval wait{kWaitSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    Request q;
    if (!ReadRequest(fd, q)) {
        return;
    }
    const std::string path = q.target.substr(0, q.target.find('?'));
    const std::string reps = "/api/v1/reps";
    if (q.method == "POST" && path.size() >= reps.size() &&
        path.compare(path.size() - reps.size(), reps.size(), reps) == 0) {
        AnswerBatch(fd, q, s, base);
    } else if (q.method == "GET" && q.target.rfind("/files/", 0) == 0) {
        AnswerDownload(fd, q, s);
    } else if (q.method != "GET" && q.method != "POST") {
        SendStatus(fd, "405 Method Not Allowed", "Allow: GET, POST\r\n");
    } else {
        SendStatus(fd, "404 Not Found");
    }
}

// ---- The command line.

std::string SystemWords(int error) {
    char buffer[256];
    // The GNU strerror_r: the words, in buffer or in a static text.
    return strerror_r(error, buffer, sizeof buffer);
}

bool Count(const char* text, unsigned long long min, unsigned long long max, unsigned long long& value) {
    const std::string t = text;
    if (t.empty() || t.size() > 19 || t.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoull(t);
    return value >= min && value <= max;
}

int Usage(const std::string& why) {
    std::cerr << "stand_in_service: " << why
              << "\nusage: stand_in_service [--port N] [--piece-size N] [--print-urls] FOLDER\n";
    return 2;
}

int Parse(int argc, char** argv, Settings& s) {
    bool folderGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        unsigned long long n = 0;
        if ((a == "--port" || a == "--piece-size") && i + 1 >= argc) {
            return Usage(a + " needs a value");
        }
        if (a == "--port") {
            if (!Count(argv[++i], 0, 65535, n)) {
                return Usage("--port takes a port from 0 (any free one) to 65535");
            }
            s.port = static_cast<int>(n);
        } else if (a == "--piece-size") {
            if (!Count(argv[++i], 1, 1ULL << 40, n)) {
                return Usage("--piece-size takes a whole number of bytes from 1");
            }
            s.pieceSize = n;
        } else if (a == "--print-urls") {
            s.printOnly = true;
        } else if (a == "-h" || a == "--help") {
            std::cout << "usage: stand_in_service [--port N] [--piece-size N] [--print-urls] FOLDER\n"
                         "Serves the files of FOLDER on 127.0.0.1 (port 8357 unless --port; 0: any free one) and "
                         "answers the batch request for them; prints their access URLs first.\n";
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option " + a);
        } else if (folderGiven) {
            return Usage("one FOLDER only");
        } else {
            s.folder = a;
            folderGiven = true;
        }
    }
    std::error_code error;
    if (!folderGiven || !fs::is_directory(s.folder, error)) {
        return Usage(folderGiven ? s.folder.string() + " is no folder" : "a FOLDER is needed");
    }
    if (s.printOnly && s.port == 0) {
        return Usage("--print-urls needs the --port of the running service");
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    const int parsed = Parse(argc, argv, s);
    if (parsed >= 0) {
        return parsed;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(s.port));
    const int on = 1;
    socklen_t size = sizeof address;
    if (!s.printOnly &&
        (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
         ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0 ||
         ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)) {
        std::cerr << "stand_in_service: cannot listen on 127.0.0.1:" << s.port << ": " << SystemWords(errno) << '\n';
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    for (const auto& url : AccessURLs(s, base)) {
        std::cout << url << '\n';
    }
    std::cout.flush();
    if (s.printOnly) {
        return 0;
    }
    std::cerr << "stand_in_service: serving " << s.folder.string() << " on " << base << " (Ctrl-C ends it)"
              << std::endl;
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            std::cerr << "stand_in_service: accept: " << SystemWords(errno) << '\n';
            return 1;
        }
        Serve(fd, s, base);
        ::close(fd);
    }
}
