#pragma once
// An Ogg Opus file encoded by libopus in pieces on several threads at once
// (PieceEncoder.h).
//
// An Opus frame leans on the encoder's and the decoder's state from the frames before
// it, so frames of two encoders do not follow each other cleanly, except after digital
// silence, which leaves both states at rest. So each piece's encoder starts a second
// early (its lead) and runs three seconds on (its trail), and each join falls in the
// first stretch of silence (80 ms) in the trail: the earlier piece's frames up to its
// middle, the later piece's after. Speech pauses every few seconds; a trail without a
// pause joins at the piece's start, where the lead has settled the encoder on the audio
// (the joins measured on speech decode within 2 dB of one encoder's). Every encoder has
// the same delay and every piece starts on the stream's frame grid, so each frame
// stands where one encoder would have put it; the pre-skip and the last granule
// position give back exactly the samples handed in.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/EncodedStream.h"
#include "platform/audio/FileTarget.h"
#include "platform/audio/OggPages.h"
#include "platform/audio/PieceEncoder.h"

class OpusStream : public EncodedStream {
  public:
    // Frames (of 20 ms) of a piece, before it and after it; frames of silence a join
    // falls in the middle of.
    static constexpr size_t kPieceFrames = 1500, kLeadFrames = 50, kTrailFrames = 150,
                            kQuietFrames = 4;
    // Samples at most this loud count as silence (-60 dB): the resampler's ringing.
    static constexpr int kQuietLevel = 32;

    // Starts the file in target: one channel at rate (8, 12, 16, 24 or 48 kHz), VBR at
    // bitrate; `software` goes into the comments. threads: encoders at once (0: one per
    // processor this process may run on). Null with why.
    static std::unique_ptr<OpusStream> Open(FileTarget& target, unsigned rate, int bitrate,
                                            unsigned threads, const std::string& software,
                                            std::string& why);
    ~OpusStream() override = default;
    OpusStream(const OpusStream&) = delete;
    OpusStream& operator=(const OpusStream&) = delete;

    void Tag(const std::string& title, const std::string& artist) override;
    bool Write(const int16_t* samples, size_t count, std::string& why) override;
    // Encodes the rest and writes the last page.
    bool Finish(std::string& why) override;
    // The file is cut after its last whole page; false when no audio page went in.
    bool KeepWhole() override;

  private:
    OpusStream() = default;
    void Encode(PieceEncoder::Piece& piece) const;
    bool Take(PieceEncoder::Piece& piece, std::string& why);
    bool Head(std::string& why);
    bool Out(const uint8_t* bytes, size_t size, bool last, std::string& why);

    unsigned rate_ = 0;
    int bitrate_ = 0;
    size_t frame_ = 0;    // samples of a frame at rate
    unsigned delay_ = 0;  // the encoder's, in samples at rate
    std::string software_, title_, artist_;
    bool headWritten_ = false;
    int64_t granule_ = 0;  // at 48 kHz
    struct Held {
        std::vector<uint8_t> bytes;
        bool quiet;
    };
    std::vector<Held> held_;  // the last piece's frames after its end
    std::unique_ptr<OggPages> ogg_;
    std::unique_ptr<PieceEncoder> pieces_;  // last: its threads stop first
};
