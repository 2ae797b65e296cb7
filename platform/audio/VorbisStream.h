#pragma once
// An Ogg Vorbis file encoded by libvorbis in pieces on several threads at once
// (PieceEncoder.h), joined into the very packets one encoder gives.
//
// A Vorbis packet depends only on the one before it (their windows overlap), and an
// encoder's block grid and analysis follow the audio alone: an encoder started a
// second or so before a piece (its lead) gives, from within that second on, packets
// byte for byte those of an encoder that ran from the start. So each piece's encoder
// runs from its lead to a little past its end (its trail), and at each join the
// stream takes the earlier piece's packets up to the first one both encoders gave
// alike at or after the join, and the later piece's from there on. Were none alike,
// the join falls on the first packet both place at the same sample with the same
// blocks, where at worst the overlap of two windows is heard from two encoders.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/EncodedStream.h"
#include "platform/audio/FileTarget.h"
#include "platform/audio/OggPages.h"
#include "platform/audio/PieceEncoder.h"

class VorbisStream : public EncodedStream {
  public:
    // Samples of a step of the piece grid, and steps of a piece and after it.
    static constexpr size_t kStep = 1024, kPieceSteps = 512, kTrailSteps = 8;
    // The lead: audio before a piece, at least this long.
    static constexpr double kLeadSeconds = 1.5;

    // Starts the file in target: one channel at rate, VBR at quality (0..1); `software`
    // goes into the comments. threads: encoders at once (0: one per processor this
    // process may run on). Null with why.
    static std::unique_ptr<VorbisStream> Open(FileTarget& target, unsigned rate, float quality,
                                              unsigned threads, const std::string& software,
                                              std::string& why);
    ~VorbisStream() override = default;
    VorbisStream(const VorbisStream&) = delete;
    VorbisStream& operator=(const VorbisStream&) = delete;

    void Tag(const std::string& title, const std::string& artist) override;
    bool Write(const int16_t* samples, size_t count, std::string& why) override;
    // Encodes the rest and writes the last page.
    bool Finish(std::string& why) override;
    // The file is cut after its last whole page; false when no audio page went in.
    bool KeepWhole() override;
    // Joins that found no packet alike in both pieces (expected: none).
    size_t RoughJoins() const { return roughJoins_; }

  private:
    struct Packet {
        int64_t granule;    // the sample the stream is decoded to after it
        uint32_t duration;  // samples since the packet before it
        std::vector<uint8_t> bytes;
    };
    VorbisStream() = default;
    void Encode(PieceEncoder::Piece& piece) const;
    bool Take(PieceEncoder::Piece& piece, std::string& why);
    bool Head(std::string& why);
    bool Out(const Packet& packet, bool last, std::string& why);

    unsigned rate_ = 0;
    float quality_ = 0;
    std::string software_, title_, artist_;
    bool headWritten_ = false;
    size_t roughJoins_ = 0;
    std::unique_ptr<OggPages> ogg_;
    std::unique_ptr<PieceEncoder> pieces_;  // last: its threads stop first
    std::deque<Packet> held_;  // the last piece's packets from the next piece's start on
};
