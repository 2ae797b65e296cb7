#pragma once
// A FLAC file encoded by libFLAC in pieces on several threads at once (PieceEncoder.h).
// FLAC frames of a fixed block size hold all their own data, and an encoder makes a
// block's frame from that block alone: so pieces of whole blocks, each encoded by an
// encoder of its own, give the frames one encoder would give, once each frame carries
// its number in the stream (in its header, under both checksums). The STREAMINFO
// block is completed at the end: frame sizes, sample count and the samples' MD5.
#include <md5.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/EncodedStream.h"
#include "platform/audio/FileTarget.h"
#include "platform/audio/PieceEncoder.h"

class FlacStream : public EncodedStream {
  public:
    // Samples of a block (level 5's), and blocks of a piece.
    static constexpr size_t kBlock = 4096, kPieceFrames = 32;

    // Starts the file in target: one channel of 16 bits at rate, level 5; `software`
    // goes into the comments. threads: encoders at once (0: one per processor this
    // process may run on). Null with why.
    static std::unique_ptr<FlacStream> Open(FileTarget& target, unsigned rate, unsigned threads,
                                            const std::string& software, std::string& why);
    ~FlacStream() override = default;
    FlacStream(const FlacStream&) = delete;
    FlacStream& operator=(const FlacStream&) = delete;

    void Tag(const std::string& title, const std::string& artist) override;
    bool Write(const int16_t* samples, size_t count, std::string& why) override;
    // Encodes the rest and completes the STREAMINFO block.
    bool Finish(std::string& why) override;
    // The file is cut after its last whole frame and its STREAMINFO completed for the
    // frames it holds; false when it holds none.
    bool KeepWhole() override;

  private:
    FlacStream() = default;
    void Encode(PieceEncoder::Piece& piece) const;
    bool Take(PieceEncoder::Piece& piece, std::string& why);
    // The metadata blocks, before the first audio.
    bool Head(std::string& why);

    FileTarget* target_ = nullptr;
    unsigned rate_ = 0;
    std::string software_, title_, artist_;
    bool headWritten_ = false;
    uint64_t headSize_ = 0;

    std::unique_ptr<PieceEncoder> pieces_;
    MD5_CTX md5_;  // of the samples given, little-endian

    // What is written: bytes of whole frames, and the smallest and largest frame.
    uint64_t audioBytes_ = 0;
    uint32_t minFrame_ = UINT32_MAX, maxFrame_ = 0;
    std::vector<uint8_t> partial_;  // a piece that failed to go in whole
    std::vector<uint32_t> partialSizes_;
};
