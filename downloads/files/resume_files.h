// The files a run that continues an earlier one reads and leaves in the
// output folder: the state file, written whole under a temporary name and
// renamed over the old one, read as a plain file of bounded length; and
// each record's resume file, the first bytes of a record a run left partly
// received, which the next run takes up again under its own temporary name.
// Neither is ever opened through a link, and a resume file is taken only
// while it is the plain file of one link, length and time the state gives.
#pragma once

#include <cstddef>
#include <string>

#include "output_file.h"

namespace tavrin::downloads::detail {

// What the folder holds under a name, as a run found it (never through a
// link: a link is found as itself, no plain file).
struct FoundFile {
    bool exists = false;
    bool regular = false;
    unsigned long long links = 0;
    unsigned long long size = 0;
    long long seconds = 0;  // modification time
    long nanoseconds = 0;
};

FoundFile FindFile(const OutputDir& dir, const std::string& name);

// The state file of the temporary names' stem: STEM-state.
std::string StateName(const std::string& stem);
// Where a record's first bytes wait between runs: STEM-resume-NAME.part,
// or, where that would be too long a name, a hash of NAME in its place.
std::string ResumeName(const std::string& stem, const std::string& name);

// Reads the state file `name` of at most `most` bytes into `text`. False
// with `found` false when there is none; false with `why` when it cannot be
// read as a plain file (a link, a folder, a FIFO, too long, unreadable).
bool ReadStateFile(const OutputDir& dir, const std::string& name, std::size_t most, std::string& text, bool& found,
                   std::string& why);
// Writes `text` to `tempName`, flushes it when `sync`, and renames it over
// `name`; false with `why`, and nothing left under `tempName`.
bool WriteStateFile(const OutputDir& dir, const std::string& name, const std::string& tempName, const std::string& text,
                    bool sync, std::string& why);

// Takes the record's resume file `name` up under its temporary name
// `tempName`, for OutputFile::Continue: only while it is still the plain
// file of one link that `want` describes (length and time). False with
// `why` otherwise, the file left where it is.
bool AdoptFile(const OutputDir& dir, const std::string& name, const std::string& tempName, const FoundFile& want,
               std::string& why);
// Gives a file kept under its temporary name (OutputFile::Keep) the resume
// name `name`, for a later run; `got` is what it is then.
bool SetAside(const OutputDir& dir, const std::string& tempName, const std::string& name, FoundFile& got,
              std::string& why);
// Removes what has `name` (a plain file or a link) in the folder.
void RemoveName(const OutputDir& dir, const std::string& name);

}  // namespace tavrin::downloads::detail
