// The download's file writer: files made, written and named on a thread of
// its own, as the receiving thread asked and in its order.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "files/file_writer.h"

namespace {

using tavrin::downloads::detail::FileWriter;
using tavrin::downloads::detail::OutputDir;
using tavrin::downloads::detail::QueuedFile;

class FileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavrin-file-writer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        path_ = pattern;
        std::string error;
        ASSERT_TRUE(dir_.Open(path_, ".tavrin", error)) << error;
    }
    void TearDown() override { std::system(("rm -rf '" + path_ + "'").c_str()); }

    std::string Read(const std::string& name) const {
        std::ifstream in(path_ + "/" + name, std::ios::binary);
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(none)");
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        const std::string list = path_ + "/.list";
        std::system(("ls -A '" + path_ + "' > '" + list + "'").c_str());
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);) {
            if (line != ".list") {
                names.push_back(line);
            }
        }
        return names;
    }

    std::string path_;
    OutputDir dir_;
};

std::string Content(std::size_t record, std::size_t size) {
    std::string s(size, '\0');
    unsigned long long x = record * 0x9E3779B97F4A7C15ULL + 1;
    for (char& c : s) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        c = static_cast<char>(x >> 56);
    }
    return s;
}

// Pieces of many files, interleaved and out of order within each file, one
// file past the queue's bound: every file lands whole under its own name,
// and nothing else is left.
TEST_F(FileWriterTest, InterleavedPiecesLandWholeUnderTheirNames) {
    constexpr std::size_t kFiles = 24;
    std::vector<std::string> content;
    for (std::size_t i = 0; i < kFiles; ++i) {
        // Small, several writes, empty, past the queue's bound.
        const std::size_t size = i == 3       ? FileWriter::kMaxQueuedBytes + (1 << 20) + 5
                                 : i % 3 == 0 ? 1000
                                 : i % 3 == 1 ? (3 << 20) + 17
                                              : 0;
        content.push_back(Content(i, size));
    }
    FileWriter writer(dir_, kFiles);
    std::vector<QueuedFile> files(kFiles);
    for (std::size_t i = 0; i < kFiles; ++i) {
        files[i].Create(writer, i, ".tmp-" + std::to_string(i));
    }
    // Pieces of 16 KiB, the second half of each file before its first.
    constexpr std::size_t kPiece = 16 << 10;
    std::vector<std::size_t> first(kFiles, 0);
    std::vector<std::size_t> second;
    for (const auto& c : content) {
        second.push_back(c.size() / 2);
    }
    bool more = true;
    for (std::size_t round = 0; more; ++round) {
        more = false;
        for (std::size_t i = 0; i < kFiles; ++i) {
            std::size_t& at = second[i] < content[i].size() ? second[i] : first[i];
            const std::size_t end = &at == &second[i] ? content[i].size() : content[i].size() / 2;
            if (at >= end) {
                continue;
            }
            const std::size_t n = std::min(kPiece, end - at);
            std::string error;
            ASSERT_TRUE(files[i].WriteAt(at, content[i].data() + at, n, error)) << error;
            at += n;
            more = true;
            if (round % 7 == 3 && i % 5 == 0) {
                files[i].Suspend();  // given back and opened again for the next piece
            }
        }
    }
    std::vector<FileWriter::Publication> batch;
    for (std::size_t i = 0; i < kFiles; ++i) {
        files[i].Close(content[i].size());
        batch.push_back({i, 1, ".tmp-" + std::to_string(i), "f" + std::to_string(i)});
    }
    writer.Publish(std::move(batch), false);
    writer.Drain();
    const auto published = writer.TakePublished();
    ASSERT_EQ(published.size(), kFiles);
    for (std::size_t i = 0; i < kFiles; ++i) {
        EXPECT_EQ(published[i].record, i);
        EXPECT_TRUE(published[i].ok) << published[i].error;
        EXPECT_TRUE(Read("f" + std::to_string(i)) == content[i]) << "file " << i;
    }
    EXPECT_EQ(Names().size(), kFiles);
}

// What becomes of a record's file when the record does not keep it, at each
// point of its way: never named, or named and then taken back.
TEST_F(FileWriterTest, AWithdrawnFileLeavesNothingBehind) {
    FileWriter writer(dir_, 4);
    std::vector<QueuedFile> files(4);
    std::string error;
    for (std::size_t i = 0; i < 4; ++i) {
        files[i].Create(writer, i, ".tmp-" + std::to_string(i));
        ASSERT_TRUE(files[i].WriteAt(0, "abc", 3, error)) << error;
    }
    files[0].Discard();  // still being written
    files[1].Close(3);   // closed, never published
    writer.Withdraw(1, ".tmp-1", "f1");
    files[2].Close(3);  // published, then taken back
    files[3].Close(3);  // published and kept
    writer.Publish({{2, 1, ".tmp-2", "f2"}, {3, 1, ".tmp-3", "f3"}}, false);
    writer.Withdraw(2, ".tmp-2", "f2");
    writer.Drain();
    const auto published = writer.TakePublished();
    ASSERT_EQ(published.size(), 2U);
    EXPECT_TRUE(published[0].ok && published[1].ok);
    EXPECT_EQ(Names(), std::vector<std::string>{"f3"});
    EXPECT_EQ(Read("f3"), "abc");

    // The same record made again under the same temporary name lands anew.
    files[2].Create(writer, 2, ".tmp-2");
    ASSERT_TRUE(files[2].WriteAt(0, "second", 6, error)) << error;
    files[2].Close(6);
    writer.Publish({{2, 2, ".tmp-2", "f2"}}, true);
    writer.Drain();
    const auto again = writer.TakePublished();
    ASSERT_EQ(again.size(), 1U);
    EXPECT_TRUE(again[0].ok) << again[0].error;
    EXPECT_EQ(again[0].ticket, 2U);
    EXPECT_EQ(Read("f2"), "second");
}

// Failures of the writing thread reach the receiving one: a write the file
// system refuses (past the process's file size limit) is seen by the next
// write and by the publication; a name that cannot be given fails alone.
TEST_F(FileWriterTest, FailuresComeBackWithTheirReasons) {
    FileWriter writer(dir_, 3);
    std::vector<QueuedFile> files(3);
    std::string error;
    const std::string big(2 << 20, 'x');
    ASSERT_EQ(::mkdir((path_ + "/taken").c_str(), 0755), 0);
    ASSERT_EQ(::close(::open((path_ + "/taken/inside").c_str(), O_CREAT | O_WRONLY, 0644)), 0);

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    files[0].Create(writer, 0, ".tmp-0");
    ASSERT_TRUE(files[0].WriteAt(0, big.data(), big.size(), error)) << error;
    writer.Drain();
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(files[0].WriteAt(big.size(), "y", 1, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;

    files[1].Create(writer, 1, ".tmp-1");
    ASSERT_TRUE(files[1].WriteAt(0, "abc", 3, error)) << error;
    files[2].Create(writer, 2, ".tmp-2");
    ASSERT_TRUE(files[2].WriteAt(0, "def", 3, error)) << error;
    for (auto& f : files) {
        f.Close(3);
    }
    writer.Publish({{0, 1, ".tmp-0", "f0"}, {1, 1, ".tmp-1", "taken"}, {2, 1, ".tmp-2", "f2"}}, false);
    writer.Drain();
    const auto published = writer.TakePublished();
    ASSERT_EQ(published.size(), 3U);
    EXPECT_FALSE(published[0].ok);
    EXPECT_NE(published[0].error.find("cannot write"), std::string::npos) << published[0].error;
    EXPECT_FALSE(published[1].ok);
    EXPECT_NE(published[1].error.find("output folder"), std::string::npos) << published[1].error;
    EXPECT_TRUE(published[2].ok) << published[2].error;
    writer.Withdraw(0, ".tmp-0", "f0");
    writer.Withdraw(1, ".tmp-1", "taken");
    writer.Drain();
    EXPECT_EQ(Read("f2"), "def");
    EXPECT_EQ(Read("taken/inside"), "");
    auto names = Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f2", "taken"}));
}

}  // namespace
