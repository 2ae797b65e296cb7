#include "platform/audio/OpusStream.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

struct EncoderFree {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
using Encoder = std::unique_ptr<OpusEncoder, EncoderFree>;

Encoder NewEncoder(unsigned rate, int bitrate) {
    int error = 0;
    Encoder e(
        opus_encoder_create(static_cast<opus_int32>(rate), 1, OPUS_APPLICATION_AUDIO, &error));
    if (!e || error != OPUS_OK || opus_encoder_ctl(e.get(), OPUS_SET_BITRATE(bitrate)) != OPUS_OK)
        return nullptr;
    return e;
}

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutText(std::vector<uint8_t>& out, const std::string& text) {
    PutLe(out, static_cast<uint32_t>(text.size()), 4);
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::unique_ptr<OpusStream> OpusStream::Open(FileTarget& target, unsigned rate, int bitrate,
                                             unsigned threads, const std::string& software,
                                             std::string& why) {
    Encoder probe = NewEncoder(rate, bitrate);
    opus_int32 lookahead = 0;
    if (!probe || opus_encoder_ctl(probe.get(), OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK) {
        why = "the Opus encoder cannot take " + std::to_string(rate) + " Hz";
        return nullptr;
    }
    std::unique_ptr<OpusStream> s(new OpusStream);
    s->rate_ = rate;
    s->bitrate_ = bitrate;
    s->frame_ = rate / 50;
    s->delay_ = static_cast<unsigned>(lookahead);
    s->software_ = software;
    s->ogg_ = std::make_unique<OggPages>(target);
    OpusStream* p = s.get();
    s->pieces_ = std::make_unique<PieceEncoder>(
        s->frame_, kPieceFrames, kLeadFrames, kTrailFrames, threads,
        [p](PieceEncoder::Piece& piece) { p->Encode(piece); },
        [p](PieceEncoder::Piece& piece, std::string& why) { return p->Take(piece, why); });
    return s;
}

void OpusStream::Tag(const std::string& title, const std::string& artist) {
    title_ = title;
    artist_ = artist;
}

bool OpusStream::Head(std::string& why) {
    if (headWritten_) return true;
    headWritten_ = true;
    // The identification header (pre-skip at 48 kHz), then the comments.
    std::vector<uint8_t> id = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
    PutLe(id, delay_ * (48000 / rate_), 2);
    PutLe(id, rate_, 4);
    PutLe(id, 0, 3);  // no gain, one stream
    std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    PutText(tags, opus_get_version_string());
    std::vector<std::string> comments;
    for (const auto& [name, value] :
         {std::pair{"ENCODER=", &software_}, {"TITLE=", &title_}, {"ARTIST=", &artist_}})
        if (!value->empty()) comments.push_back(name + *value);
    PutLe(tags, static_cast<uint32_t>(comments.size()), 4);
    for (const std::string& comment : comments) PutText(tags, comment);
    return ogg_->Header(id.data(), id.size(), false, why) &&
           ogg_->Header(tags.data(), tags.size(), true, why);
}

void OpusStream::Encode(PieceEncoder::Piece& piece) const {
    Encoder encoder = NewEncoder(rate_, bitrate_);
    if (!encoder) {
        piece.why = "the Opus encoder failed";
        return;
    }
    // The last piece runs on through the encoder's delay, in whole frames of silence.
    std::vector<int16_t>& samples = piece.samples;
    if (piece.last) samples.resize(((samples.size() + delay_) / frame_ + 1) * frame_, 0);
    std::vector<uint8_t> packet(4000);
    for (size_t at = 0, index = 0; at + frame_ <= samples.size(); at += frame_, ++index) {
        const opus_int32 size =
            opus_encode(encoder.get(), samples.data() + at, static_cast<int>(frame_), packet.data(),
                        static_cast<opus_int32>(packet.size()));
        if (size < 0) {
            piece.why = std::string("the Opus encoder failed: ") + opus_strerror(size);
            return;
        }
        if (index < piece.lead) continue;
        piece.bytes.insert(piece.bytes.end(), packet.begin(), packet.begin() + size);
        piece.sizes.push_back(static_cast<uint32_t>(size));
        const auto from = samples.begin() + static_cast<std::ptrdiff_t>(at);
        piece.quiet.push_back(std::all_of(from, from + static_cast<std::ptrdiff_t>(frame_),
                                          [](int16_t v) { return std::abs(v) <= kQuietLevel; }));
    }
}

bool OpusStream::Take(PieceEncoder::Piece& piece, std::string& why) {
    size_t from = 0;  // this piece's first frame written
    if (piece.start > 0) {
        // The join: the middle of the first stretch of silence in the earlier piece's
        // trail, else this piece's start.
        size_t join = 0;
        for (size_t run = 0, i = 0; i < held_.size() && i < piece.quiet.size(); ++i) {
            run = held_[i].quiet && piece.quiet[i] ? run + 1 : 0;
            if (run == kQuietFrames) {
                join = i + 1 - kQuietFrames / 2;
                break;
            }
        }
        for (size_t i = 0; i < join; ++i)
            if (!Out(held_[i].bytes.data(), held_[i].bytes.size(), false, why)) return false;
        held_.clear();
        from = join;
    }
    const size_t own = piece.last ? piece.sizes.size() : std::min(piece.sizes.size(), kPieceFrames);
    size_t at = 0;
    for (size_t i = 0; i < piece.sizes.size(); at += piece.sizes[i++]) {
        const uint8_t* bytes = piece.bytes.data() + at;
        if (i >= own) {
            held_.push_back(
                {std::vector<uint8_t>(bytes, bytes + piece.sizes[i]), piece.quiet[i] != 0});
        } else if (i >= from &&
                   !Out(bytes, piece.sizes[i], piece.last && i + 1 == piece.sizes.size(), why)) {
            return false;
        }
    }
    return true;
}

bool OpusStream::Out(const uint8_t* bytes, size_t size, bool last, std::string& why) {
    granule_ += static_cast<int64_t>(frame_ * (48000 / rate_));
    // The last packet's position ends the stream at the last sample handed in.
    const int64_t end =
        static_cast<int64_t>(delay_ + pieces_->Samples()) * static_cast<int64_t>(48000 / rate_);
    return ogg_->Audio(bytes, size, last ? std::min(granule_, end) : granule_, last, why);
}

bool OpusStream::Write(const int16_t* samples, size_t count, std::string& why) {
    return Head(why) && pieces_->Write(samples, count, why);
}

bool OpusStream::Finish(std::string& why) {
    return Head(why) && pieces_->Finish(why);
}

bool OpusStream::KeepWhole() {
    return ogg_->KeepWhole();
}
