#pragma once
// The payload writer: splits a response of back-to-back bzip2 payloads into the files of the fetch
// list, decompressing, digesting and writing each one as its bytes arrive.
//
// A payload is the entry's `size` bytes: one bzip2 stream or several back to back, as bunzip2
// reads a file (pbzip2 writes one per block). Bytes inside that size that do not begin another
// stream make the payload corrupt, and so does a stream that runs past it.
//
// Each file is made by the run's payload object (engine/payload/payload.h), which holds the rules for a
// file: its bounds, digests and installation. A digest mismatch shows "Hashes mismatch!", installs
// nothing and counts in run.mismatches; the transfer goes on.
//
// The run's current entry and its payload object persist from one request to the next, so
// a later request can continue a payload an earlier one left open. Bytes that arrive after the
// payload of entry requestEnd - 1 has ended are an error of the request (as bytes after the last
// payload of the list are), never the start of another file.

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/file.h"

namespace gatehouse {

class TPayload;
class TRunState;

// libcurl's CURLOPT_WRITEFUNCTION for every payload fetch, with the TRunState as CURLOPT_WRITEDATA.
// Runs on the thread that performs the request. Returns size * count, or 0 to abort the request;
// no exception leaves it.
std::size_t FileWriteCallback(char* data, std::size_t size, std::size_t count, void* run);

// Forgets what arrived of the current entry's payload (its temporary, stream and digest, and its
// bytes in run.received), so that the payload can be taken again from its first byte.
// Worker thread, between requests.
void RestartPayload(TRunState& run);

// Lets go of the current payload for this run: its temporary and stream. The blocks of a kept
// payload that have arrived whole are decoded and marked first, so the next run need not.
void LeavePayload(TRunState& run);

// Takes the current entry's payload up again at a mark of its kept bytes: the output decoded up to
// the mark is digested again and kept, and the stream goes on from the mark's bit, so that the kept
// bytes from mark.bit / 8 on are what the writer wants next. False, with nothing begun, when the
// output cannot be read or reopened. Worker thread, between requests.
struct KeptMark;
bool ResumeKeptOutput(TRunState& run, const KeptMark& mark);

// Why a file at path could not be written into folder (error, a system error number): a full disk
// is named as such, with the folder to free.
std::u16string WriteFailureText(int error, const std::u16string& path, const std::filesystem::path& folder);

// The entry after index, passing over those that need no transfer (size -1 and a path).
std::size_t EntryAfter(const FileList& list, std::size_t index);

// Settles a payload whose last stream has ended and was verified (TPayload::Settle): a mismatch
// is counted in run.mismatches and the transfer goes on. False when the request must be aborted:
// the file could not be moved into place (a box says why), or kept bytes it began with turned out
// damaged. Worker thread.
bool SettlePayload(TRunState& run, TPayload& payload);

}  // namespace gatehouse
