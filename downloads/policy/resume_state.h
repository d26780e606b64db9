// What an output folder keeps of the runs that filled it, so that a later
// run continuing them (Settings::SetResume) fetches nothing it already has:
// for each file a run wrote, the record it is of, its length and time as the
// run left it, and the version of its resource its bytes were checked
// against; for each record a run left partly received, the same of the
// bytes it kept. Pure functions on the text of the state file and on what
// the folder holds, so that every case can be tried on its own; the run
// (rounds/continue_run.cpp) reads and writes the file through files/.
//
// The state file is outside input like any other: a file of another
// program, one cut short, garbled or written to mislead is refused whole
// (ReadResumeState says why), and the run goes on as without it. Nothing
// in it names a file the run opens: an entry is only ever looked up by the
// name the run made from a record's own fields, and the bytes it describes
// are trusted only while their length and time are those it gives.
//
// The text, one entry a line after a first line "tavrin-downloads-state 1":
//
//   KIND NAME IDENTITY LENGTH SECONDS.NANOSECONDS ETAG LAST-MODIFIED CONTENT-LENGTH IF-RANGE
//
// KIND "file" or "part"; each other field is its bytes with those below
// 0x21, above 0x7E and "%" written as %XX, and "-" for an empty field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/resume_files.h"
#include "version_policy.h"

namespace tavrin::downloads::detail {

// The longest state file read (a line of about 150 bytes a record: some
// 400,000 records), and the longest line.
inline constexpr std::size_t kMaxStateBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxStateLine = std::size_t{16} << 10;

enum class StateKind : std::uint8_t {
    kFile,  // a record's complete file, under its final name
    kPart,  // a record's first bytes, kept in its resume file (ResumeName)
};

struct StateEntry {
    StateKind kind = StateKind::kFile;
    std::string name;               // the record's file name in the folder
    std::string identity;           // RecordIdentity of the record it is of
    unsigned long long length = 0;  // the file's bytes (a part: those kept, from the record's first)
    long long seconds = 0;          // the file's modification time as the run left it
    long nanoseconds = 0;
    VersionFacts facts;   // the version its bytes were checked against
    std::string ifRange;  // that version's validator as If-Range sends it (empty: none may be)
};

// Reads a state file's text; false, with `why` (naming the line), when it
// is not one this library wrote: `entries` is then empty.
bool ReadResumeState(std::string_view text, std::vector<StateEntry>& entries, std::string& why);

// The text of a state file holding `entries`, which ReadResumeState reads
// back as they are.
std::string WriteResumeState(const std::vector<StateEntry>& entries);

// What a run continuing an earlier one does with a record whose name holds
// `file`, given the state's entry for that name (nullptr: none) and the
// record's identity.
enum class EarlierFile : std::uint8_t {
    kFetch,   // nothing the state vouches for: fetched as without resuming (an existing file replaced)
    kProbe,   // the file the state describes, complete: kept if its resource is unchanged
    kEdited,  // the state describes another file under that name (its length or time differ): kept, not
              // replaced, and said
};
EarlierFile JudgeEarlierFile(const StateEntry* entry, const std::string& identity, const FoundFile& file);

// Whether the resume file of a record (`file`) holds the bytes its state
// entry describes: the record's own (identity), of a version that If-Range
// can name, a plain file of its own (one link) of that length and time.
bool PartFits(const StateEntry& entry, const std::string& identity, const FoundFile& file);

}  // namespace tavrin::downloads::detail
