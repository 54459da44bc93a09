#pragma once
// The names of temporaries beside a target, alike on every system:
//  - TPartFile's: "." + the target's name + ".PID.COUNT.RANDOM.part"; the process id tells whose it
//    is, so a folder cleanup removes those of processes that are gone;
//  - a kept partial payload: "." + the target's name + ".kept.part" (its compressed bytes), with
//    ".kept-out.part" (what they decoded to) and ".kept-marks.part" (where decoding can go on), one
//    set per target, kept across runs until its entry is installed or no longer wanted. A name too
//    long for them is cut and marked with a digest of the whole (".NAME~0123456789abcdef.kept.part"),
//    so that each target has its own set; and a file being rebuilt from chunks:
//    "." + the target's name + "." + 16 hex digits of its chunk index's digest + ".kept-chunks.part".
//    These names have no process id, so the cleanup of dead
//    processes' temporaries passes them over.
// Both start with "." and end with ".part", which no published file of a game is expected to do.

#include <cstddef>
#include <string>
#include <string_view>

namespace gatehouse::platform {

// A fresh temporary name for a target named targetName (UTF-8), unique per process and call. A long
// name is cut (at a character boundary) so that the temporary's stays within maxBytes: the target
// itself may be that long, and the name part only tells a person whose temporary it is.
std::string TemporaryName(std::string_view targetName, long pid, std::size_t maxBytes);

// The process id in a temporary's name, or 0 when the name is not one of ours (a kept payload's too).
long TemporaryOwner(std::string_view name);

enum class TKeptFile { Payload, Output, Marks };
// The name of a kept partial payload's file of a target named targetName (UTF-8), at most maxBytes
// long; the same in every run, and another for every other target name.
std::string KeptName(std::string_view targetName, std::size_t maxBytes, TKeptFile which = TKeptFile::Payload);
// The name of the partial file of a target named targetName (UTF-8) being rebuilt from chunks along
// the chunk index whose digest's hex digits are indexHex (the first 16 are used), at most maxBytes
// long: another index, another name, so that bytes of one are never taken for another's.
std::string KeptChunksName(std::string_view targetName, std::string_view indexHex, std::size_t maxBytes);
// The name of the compressed bytes' file (TKeptFile::Payload) that belongs beside a kept file's
// name (itself for a partial file rebuilt from chunks); empty when the name is not one of a kept
// file.
std::string KeptPayloadName(std::string_view keptName);
// Whether a file name (UTF-8) is one of a kept partial payload's.
bool IsKeptName(std::string_view name);

}  // namespace gatehouse::platform
