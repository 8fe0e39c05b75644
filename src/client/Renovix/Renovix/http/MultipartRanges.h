// A multipart/byteranges body, as a server answers a request for several ranges, taken
// apart as it arrives. No <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A part's file length when its Content-Range gives none ("*").
inline constexpr uint64_t kUnknownTotal = UINT64_MAX;

// The boundary of a "multipart/byteranges; boundary=..." Content-Type (quoted or not, 1 to
// 70 characters); false for any other type.
bool ParseByteRangesBoundary(std::string_view contentType, std::string& boundary);

// What a multipart body's parts bring; false from either stops the reading.
class PartSink {
  public:
    virtual ~PartSink() = default;
    // A part of bytes FIRST-LAST of a file of `total` bytes (kUnknownTotal: not given).
    virtual bool PartBegins(uint64_t first, uint64_t last, uint64_t total) = 0;
    // The next bytes of the current part.
    virtual bool PartBytes(const char* data, size_t size) = 0;
};

// A multipart/byteranges body, fed in pieces of any size: the preamble, each part's header
// lines (bounded) with its Content-Range, its bytes (counted, never searched for the
// boundary), and the closing delimiter.
class MultipartRangeReader {
  public:
    enum class State { NeedMore, Done, Bad };
    static constexpr size_t kMaxLine = 512;    // a part header line or the preamble's
    static constexpr size_t kMaxPartLines = 8; // header lines per part
    static constexpr size_t kMaxPreamble = 4096;

    explicit MultipartRangeReader(std::string boundary) : boundary_(std::move(boundary)) {}
    // Takes bytes from `data`; `*used` receives how many (all unless Done or Bad).
    State Feed(const char* data, size_t size, PartSink& sink, size_t* used);
    State Current() const { return state_; }

  private:
    enum class Phase { Preamble, PartHeader, Data, AfterData, Epilogue };
    State Line(std::string_view line, PartSink& sink);

    std::string boundary_;
    State state_ = State::NeedMore;
    Phase phase_ = Phase::Preamble;
    std::string line_;
    size_t preamble_ = 0;
    size_t partLines_ = 0;
    bool haveRange_ = false;
    uint64_t first_ = 0, last_ = 0, total_ = 0;
    uint64_t left_ = 0; // bytes of the current part still to come
};
