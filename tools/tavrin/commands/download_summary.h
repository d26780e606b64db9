// The summary of download and get on standard output: one JSON object
// (indented, or on one line with --compact), or with --format ndjson one
// line per record and a last line of the totals.
#pragma once

#include <cstddef>

#include <TavrinDownloads.h>

#include "core/context.h"
#include "transfer_options.h"

namespace tavrin_tool {

// Records whose file was there already and stays (--no-clobber).
std::size_t KeptRecords(const tavrin::downloads::Report& report);

void WriteSummary(Context& c, const tavrin::downloads::Report& report, const TransferValues& v);

// Says once, on standard error, which records would have shared a file
// name (each took a hash of its fields), unless --quiet.
void NoteCollisions(const Context& c, const tavrin::downloads::Report& report);

}  // namespace tavrin_tool
