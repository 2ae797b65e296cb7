#pragma once
// Compressed audio files: the format a file name asks for, and one file being encoded
// by its format's library on several threads: FLAC (FlacStream.h), Ogg Vorbis
// (VorbisStream.h), Ogg Opus (OpusStream.h), MP3 (Mp3Stream.h), or by FFmpeg: M4B
// (M4bStream.h). WAV here (a book's chapter files) goes through libsndfile.
//
// Quality for speech: FLAC at level 5; Vorbis at quality 4 of 10 (VBR); Opus at 32
// kbit/s (VBR), at 48 kHz, or 24 kHz for voices at 24 kHz or below, resampled with
// libsoxr; MP3 at 64 kbit/s CBR (96 kbit/s for voices at 32 kHz or above).
#include <soxr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers/Container.h"
#include "platform/audio/EncodedStream.h"
#include "platform/audio/FileTarget.h"

// A text's title: its first non-blank line, trimmed and cut to 100 characters without
// splitting one.
std::string TitleOf(std::string_view text);

class AudioEncoder {
  public:
    // Starts the file in `target` at `rate` frames per second; nullptr with the reason
    // when it cannot, and then the target is dropped (an earlier file stays).
    static std::unique_ptr<AudioEncoder> Create(std::unique_ptr<FileTarget> target,
                                                FileFormat format, unsigned rate, std::string& why);
    // Completes the file when Close was not called.
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    // Title and artist, before the first Write; the encoder tag is set by Create.
    void Tag(const std::string& title, const std::string& artist);
    // False with the reason when the frames cannot be written (disk full).
    bool Write(const int16_t* frames, size_t count, std::string& why);
    // Ends the stream properly, to its last bytes, and settles the target
    // (FileTarget::Settle): a file that got no audio gets a moment of silence, so that it
    // plays. False with the reason when any write failed; the file kept then ends at its
    // last whole frame, and a FLAC file's header tells its length.
    bool Close(std::string& why);

  private:
    AudioEncoder(std::unique_ptr<FileTarget> target, std::unique_ptr<EncodedStream> stream,
                 soxr_t resampler, unsigned rate)
        : target_(std::move(target)),
          stream_(std::move(stream)),
          resampler_(resampler),
          rate_(rate) {}
    bool Resample(const int16_t* frames, size_t count, std::string& why);
    // Settles the target (FileTarget::Settle) and lets it go; ok, unless settling a
    // complete file fails (why then says so).
    bool Settle(bool ok, std::string& why);

    std::unique_ptr<FileTarget> target_;
    std::unique_ptr<EncodedStream> stream_;
    soxr_t resampler_;  // Opus only
    unsigned rate_;     // of the frames handed in
    uint64_t frames_ = 0;
    std::vector<int16_t> resampled_;
    bool failed_ = false;
    bool latin1_ = false;  // MP3 tags
};
