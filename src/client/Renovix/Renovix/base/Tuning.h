// Every thread count, window, buffer and pacing budget of the library in one place: each
// says what it bounds and what set it. Code that uses one points here instead of telling
// its story. The network's time-outs are limits, not tuning: http/NetworkLimits.h.
//
// One pass runs at most 1 (the pass) + kMaxPassHashWorkers + kOpenerThreads + 1 (the
// writer) + 1 (the checkpointer) + kPlacers + 1 (the window's pacer) + kFetchConnections =
// 32 threads, with the stacks below (some 5 MiB of address space in all on Windows), and
// holds kPlacementBuffers receive buffers.
// No <windows.h>: the pure code reads these too.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- threads ---------------------------------------------------------------------------

// The stack each kind of thread reserves (ThreadKind in base/Threads.h; Windows commits
// its pages as they are used). Measured under Wine by painting each stack and reading it
// back (tests/e2e/ThreadStackTest.cpp, unsigned and signed passes): the deepest of a
// hashing worker (libtomcrypt, the cache entry's removal through WinINet) 2.5 KiB, of the
// others 1.7 to 2.2 KiB, a trace line 3.3 KiB, a caught throw 1.8 KiB. Under Wine the system's own
// work runs on a stack of its own, which on Windows runs on this one: hence a wide margin, 128 KiB
// (256 KiB for the hashing worker, which calls WinINet), where the host program's default had each
// thread reserve 1 MiB (MSVC) or 2 MiB (MinGW). The test holds each at least twice the deepest use
// seen. (Under Wine no thread reserves less than 1 MiB.)
inline constexpr size_t kAheadWorkerStackBytes = 256 * 1024;
inline constexpr size_t kOpenerStackBytes = 128 * 1024;
inline constexpr size_t kWriterStackBytes = 128 * 1024;
inline constexpr size_t kCheckpointerStackBytes = 128 * 1024;
inline constexpr size_t kPlacerStackBytes = 128 * 1024;
inline constexpr size_t kSenderStackBytes = 128 * 1024;
inline constexpr size_t kTickerStackBytes = 128 * 1024;
// A fetch lane runs a whole download: the socket's request and header on its stack (26 KiB
// deepest, measured as above), and the cache entry's removal through WinINet, as the
// hashing worker does.
inline constexpr size_t kFetchLaneStackBytes = 256 * 1024;

// How long a thread start waits for the new thread to begin its body before it gives the
// work back to the caller. A caller under the loader lock (a DllMain) waits this once per
// pass: no thread begins there, and later starts give back at once. Elsewhere a thread
// begins within a millisecond or two, even on a loaded machine.
inline constexpr unsigned kThreadStartBoundMs = 500;

// Workers of the pipeline that hands work on a list over in order (the pass's hashing, the
// list tool's pack): never more, whatever the machine.
inline constexpr size_t kMaxAheadWorkers = 32;
// Items a pipeline worker may run ahead of the oldest result still held. Results are a
// few bytes, so it is wide: workers seldom wait for the caller.
inline constexpr size_t kAheadWindowPerWorker = 32;

// Threads that read and hash a pass's files: one per core, but no more than this. Measured
// under Wine: with 15 threads reading, each open of the opener threads took two to four
// times as long as with 3, and the pass was slower for it.
inline constexpr size_t kMaxPassHashWorkers = 4;

// Threads that open and close the files hashed ahead, each its share in list order, one
// for every kEntriesPerOpener entries up to kOpenerThreads. Under Wine every open is a
// wineserver round trip: 2,000 files of 512 KiB opened one after the other took 0.4 s, read
// once opened in 0.06 s. Eight openers made many small files as fast again as before; 16
// kept that and made large ones faster. A short list starts few: each start costs.
inline constexpr size_t kOpenerThreads = 16;
inline constexpr size_t kEntriesPerOpener = 8;
// Files held open ahead of the hashing workers, all openers together.
inline constexpr size_t kMaxFilesOpenAhead = 64;

// Threads that flush complete downloads side by side before their rename, one per file
// still to place up to this: a pass that places only its list starts one.
inline constexpr size_t kPlacers = 4;

// Threads that fetch outdated files beside the walk, each on a connection of its own; the
// walk's own connection takes the rest (a new library, a file built from blocks) once
// they are idle, so no more than this many requests are out at once. One connection
// spends most of a small file's time waiting for its answer: 2,000 files of 16 KiB, each
// answer delayed 20 ms, took 11.9 s with 4 against 46.3 s with one under Wine (0.26; the
// bench's pass_connections, where 4 × 20 ms a file bounds it at 10 s); more would only
// press a server shared by many players harder.
inline constexpr size_t kFetchConnections = 4;
// The walk's waits on those threads (for a place in the placements, for their files to be
// fetched) look again this often at whether any of them still runs: a thread given back
// or ended leaves its files to the walk.
inline constexpr uint32_t kFetchLaneCheckMs = 200;

// ---- buffers ---------------------------------------------------------------------------

// A hashing worker's read buffer: the size libtomcrypt is built to read files in
// (LTC_FILE_READ_BUFSIZE in scripts/build-tomcrypt.sh), so that its answers carry over.
inline constexpr size_t kHashReadSize = 64 * 1024;
// A signed release's file check reads the file in pieces of this size.
inline constexpr size_t kReleaseCheckReadSize = 64 * 1024;
// One call of the folder listing that stamps the files a file record knows: some 500
// entries of short names, so a folder of 1,000 files takes two calls (under Wine each a
// read of the folder on the Unix side, no wineserver round trip per file).
inline constexpr size_t kFolderListingBufferSize = 64 * 1024;
// The pieces a list's names and digests are packed into (list/ListText.h): at most one
// piece's room is left unused; 100,000 entries of some 50 bytes take 80 pieces.
inline constexpr size_t kListPoolPieceSize = 64 * 1024;
// The file record is read, and written, in pieces of this size: its text (some 130 bytes
// a file, 13 MB for 100,000) is never held whole.
inline constexpr size_t kFileRecordReadSize = 64 * 1024;
inline constexpr size_t kFileRecordWriteSize = 64 * 1024;

// One receive buffer of a download, and how many all bodies share: eight carry the
// download through a checkpoint (kCheckpointBytes) without waiting for the disk.
inline constexpr size_t kPlacementPieceSize = 1 << 20;
inline constexpr size_t kPlacementBuffers = 8;
// A body of one piece with two digests (a signed release's SHA-256 beside the MD5) of at
// least this many bytes has its SHA-256 taken by the writer thread while the receiving
// thread writes it and takes its MD5 (QueuedFile::Hash); a larger body always has it taken
// on the thread that does not write. Below it, waking the writer and perhaps waiting for it
// (under Wine up to a wineserver round trip each, 0.1-0.3 ms) costs about what it spares.
// Measured under Wine, i686, a MiB: MD5 1.8 ms, SHA-256 on the SHA instructions 0.9 ms, the
// write 0.8 ms. A signed pass of 100 files of 1 MiB went from 1.22 to 1.00 and 1.04 of the
// unsigned one with it (two runs of make bench); over 200 files of 256 KiB, with the limit
// at 128 KiB, it was 1.19 against 1.10 without (11 rounds, load average 60-80 on 15 cores).
inline constexpr size_t kHashApartMinBytes = kPlacementPieceSize / 2;
// A large body goes to the disk in checkpoints of this size while it is written, on a
// thread of their own, so the flush before its rename has only the rest left (under Wine a
// flush is an fsync).
inline constexpr size_t kCheckpointBytes = 16 * kPlacementPieceSize;
// Downloads committed but not yet placed; a further commit waits for one to be placed.
inline constexpr size_t kMaxPendingFiles = 16;
// One byte range fetched into a caller's sink goes through a buffer of this size: the
// size of a hashing read, with no measurement of its own yet.
inline constexpr size_t kRangeReceiveBytes = 64 * 1024;

// ---- block deltas ----------------------------------------------------------------------

// pack writes a block index for files of at least this size; a player's copy is scanned
// only when it is this large too (its size stands for the new file's until the index
// tells). Below it a whole download costs about what the index and the ranges would, and
// small outdated files never cost a request for an index.
inline constexpr uint64_t kMinIndexedFileSize = 1u << 20;
// The block size grows with the file so that it has at most this many blocks: 4 KiB up to
// 512 MiB. Then an index is at most 1.5 MiB (0.3% of a 512 MiB file) and its table in the
// player's library about 4 MiB, while a scattered 64 KiB change costs one block more than
// itself: 256 MiB with 40 such changes, about 1.3% of the file with the index.
inline constexpr uint64_t kTargetBlockCount = 1u << 17;
// The scan reads the old copy this much at a time (and holds one block more).
inline constexpr size_t kScanPieceSize = 1u << 20;
// The bit set in front of the scan's sorted blocks: this many bits a block, at most 2^23
// (1 MiB, so that it stays in the cache): a window that matches nothing seldom goes on
// to the search of the blocks.
inline constexpr uint64_t kScanBitsPerBlock = 128;
inline constexpr unsigned kScanMaxBits = 23;
// A local run no longer than this between two fetched ones is fetched with them: one range
// instead of two costs a range, a part header and a seek less.
inline constexpr uint64_t kRangeMergeGap = 8u << 10;
// At most this many ranges go in one request: with the path and sixteen ranges of 20-digit
// offsets the request still fits its buffer, and nginx answers them in one multipart body.
inline constexpr size_t kMaxRangesPerRequest = 16;

// ---- resume ----------------------------------------------------------------------------

// A body cut or stalled part-way is asked for again from where it stopped. A request for
// the rest that brings less than kResumeProgressBytes counts against kMaxStalledResumes in
// a row; one that brings more starts the count again, so that a long body through a bad
// link may be cut many times and still come whole (the bench cuts 64 MiB ten times).
// kMaxResumes bounds them all for one file.
inline constexpr int kMaxStalledResumes = 3;
inline constexpr int64_t kResumeProgressBytes = 1 << 20;
inline constexpr int kMaxResumes = 64;
// The wait before each request for the rest, by how many came in a row without progress:
// short, as a reset on a loopback or LAN link is over at once; under two seconds in all.
inline constexpr uint32_t kResumeBackoffMs[kMaxStalledResumes] = {250, 500, 1000};
// A partial's bytes are read back through its digest in pieces of this size.
inline constexpr size_t kPartialReadBytes = 1 << 20;
// A partial smaller than this is not kept for the next pass: a whole download of it costs
// about what a resume does.
inline constexpr int64_t kMinPartialBytes = 1 << 20;
// The partial store's bounds: the newest partial is always kept; older ones go, oldest
// first, until no more than this many are left and their bytes stay within the total.
inline constexpr int kMaxStoredPartials = 4;
inline constexpr int64_t kMaxPartialStoreBytes = int64_t{8} << 30;

// ---- pacing ----------------------------------------------------------------------------

// Check texts reach the window at most this often: each costs several messages to another
// process, which for a long run of current files cost more than the check itself.
inline constexpr uint64_t kCheckTextIntervalMs = 30;
// A download moves the bar and asks the window whether to cancel at most this often.
inline constexpr uint32_t kTransferUiIntervalMs = 100;
// A finding that nothing receives the pass's traces holds this long before it is looked at
// again. Under Wine each debug string costs a wineserver round trip, received or not: the
// pass with nothing to do traced 18,000 pieces in 2.1 s, four times as long as hashing a
// gigabyte. A listener started meanwhile misses at most this much.
inline constexpr uint32_t kTraceReceiverRecheckMs = 100;
// The whole time given to the window program to come up, as two seconds and eight
// half-second retries were before; polled this often, so that an early window is taken at
// once.
inline constexpr uint32_t kWindowBudgetMs = 6000;
inline constexpr uint32_t kWindowFindPollMs = 20;
