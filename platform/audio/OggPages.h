#pragma once
// One Ogg logical stream written page by page into a target (libogg's pages), for the
// Vorbis and Opus streams: packets in, pages out as they fill, and where the last
// page that went in whole ends, so that a failed file can be cut back to it.
#include <ogg/ogg.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/audio/FileTarget.h"

class OggPages {
  public:
    explicit OggPages(FileTarget& target) : target_(target) {}
    ~OggPages();
    OggPages(const OggPages&) = delete;
    OggPages& operator=(const OggPages&) = delete;

    // A header packet (the first begins the stream), on a page of its own from the
    // last header on.
    bool Header(const uint8_t* bytes, size_t size, bool lastHeader, std::string& why);
    // An audio packet ending at granule; the last ends the stream and its page.
    bool Audio(const uint8_t* bytes, size_t size, int64_t granule, bool last, std::string& why);
    // After a failure: the file is cut after its last whole page; false when no page of
    // audio went in (or the target cannot be cut).
    bool KeepWhole();

  private:
    bool In(const uint8_t* bytes, size_t size, int64_t granule, bool last, std::string& why);
    // Full pages out, or every page with flush.
    bool Out(bool flush, std::string& why);

    FileTarget& target_;
    ogg_stream_state ogg_{};
    bool started_ = false;
    int64_t packetNo_ = 0;
    off_t audioFrom_ = 0;  // after the headers
    off_t whole_ = 0;      // after the last page that went in whole
};
