#include "platform/audio/VorbisStream.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>

namespace {

// One libvorbis encoder: one channel at rate, VBR at quality.
struct Encoder {
    vorbis_info info{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    bool ok = false;

    Encoder(unsigned rate, float quality) {
        vorbis_info_init(&info);
        if (vorbis_encode_init_vbr(&info, 1, static_cast<long>(rate), quality) != 0) return;
        vorbis_analysis_init(&dsp, &info);
        vorbis_block_init(&dsp, &block);
        ok = true;
    }
    ~Encoder() {
        if (ok) {
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
        }
        vorbis_info_clear(&info);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Hands on every packet the samples given so far complete.
    template <typename Take>
    void Drain(Take take) {
        ogg_packet packet;
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) take(packet);
        }
    }
};

}  // namespace

std::unique_ptr<VorbisStream> VorbisStream::Open(FileTarget& target, unsigned rate, float quality,
                                                 unsigned threads, const std::string& software,
                                                 std::string& why) {
    if (!Encoder(rate, quality).ok) {
        why = "the Vorbis encoder cannot take " + std::to_string(rate) + " Hz";
        return nullptr;
    }
    std::unique_ptr<VorbisStream> s(new VorbisStream);
    s->rate_ = rate;
    s->quality_ = quality;
    s->software_ = software;
    s->ogg_ = std::make_unique<OggPages>(target);
    const auto lead = static_cast<size_t>(std::ceil(kLeadSeconds * rate / kStep));
    VorbisStream* p = s.get();
    s->pieces_ = std::make_unique<PieceEncoder>(
        kStep, kPieceSteps, lead, kTrailSteps, threads,
        [p](PieceEncoder::Piece& piece) { p->Encode(piece); },
        [p](PieceEncoder::Piece& piece, std::string& why) { return p->Take(piece, why); });
    return s;
}

void VorbisStream::Tag(const std::string& title, const std::string& artist) {
    title_ = title;
    artist_ = artist;
}

bool VorbisStream::Head(std::string& why) {
    if (headWritten_) return true;
    headWritten_ = true;
    Encoder encoder(rate_, quality_);
    vorbis_comment comments;
    vorbis_comment_init(&comments);
    for (const auto& [name, value] :
         {std::pair{"SOFTWARE", &software_}, {"TITLE", &title_}, {"ARTIST", &artist_}})
        if (!value->empty()) vorbis_comment_add_tag(&comments, name, value->c_str());
    ogg_packet id, comment, setup;
    const bool made = encoder.ok && vorbis_analysis_headerout(&encoder.dsp, &comments, &id,
                                                              &comment, &setup) == 0;
    vorbis_comment_clear(&comments);
    if (!made) {
        why = "the Vorbis encoder cannot start";
        return false;
    }
    return ogg_->Header(id.packet, static_cast<size_t>(id.bytes), false, why) &&
           ogg_->Header(comment.packet, static_cast<size_t>(comment.bytes), false, why) &&
           ogg_->Header(setup.packet, static_cast<size_t>(setup.bytes), true, why);
}

void VorbisStream::Encode(PieceEncoder::Piece& piece) const {
    Encoder encoder(rate_, quality_);
    if (!encoder.ok) {
        piece.why = "the Vorbis encoder failed";
        return;
    }
    int64_t last = 0;
    const auto take = [&](const ogg_packet& packet) {
        piece.bytes.insert(piece.bytes.end(), packet.packet, packet.packet + packet.bytes);
        piece.sizes.push_back(static_cast<uint32_t>(packet.bytes));
        piece.durations.push_back(static_cast<uint32_t>(packet.granulepos - last));
        last = packet.granulepos;
    };
    // libsndfile's scale, which earlier files were made with.
    for (size_t at = 0; at < piece.samples.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, piece.samples.size() - at);
        float* buffer = vorbis_analysis_buffer(&encoder.dsp, static_cast<int>(n))[0];
        for (size_t i = 0; i < n; ++i) buffer[i] = float(piece.samples[at + i]) / 32767.0f;
        vorbis_analysis_wrote(&encoder.dsp, static_cast<int>(n));
        encoder.Drain(take);
    }
    vorbis_analysis_wrote(&encoder.dsp, 0);
    encoder.Drain(take);
}

bool VorbisStream::Take(PieceEncoder::Piece& piece, std::string& why) {
    // The piece's packets at their places in the stream.
    std::vector<Packet> packets(piece.sizes.size());
    int64_t granule = static_cast<int64_t>(piece.start - piece.lead * kStep);
    for (size_t i = 0, at = 0; i < packets.size(); at += piece.sizes[i++]) {
        granule += piece.durations[i];
        packets[i].granule = granule;
        packets[i].duration = piece.durations[i];
        packets[i].bytes.assign(
            piece.bytes.begin() + static_cast<std::ptrdiff_t>(at),
            piece.bytes.begin() + static_cast<std::ptrdiff_t>(at + piece.sizes[i]));
    }
    piece.bytes = {};
    size_t from = 0;
    if (piece.start > 0) {
        // The join: the first of this piece's packets from its start on that the earlier
        // piece gave alike, else the first both place alike.
        const auto start = static_cast<int64_t>(piece.start);
        const auto held = [&](size_t i) {
            return std::find_if(held_.begin(), held_.end(),
                                [&](const Packet& h) { return h.granule == packets[i].granule; });
        };
        size_t alike = packets.size(), placed = packets.size();
        for (size_t i = 1; i < packets.size() && alike == packets.size(); ++i) {
            if (packets[i].granule < start) continue;
            const auto h = held(i);
            if (h == held_.end() || h == held_.begin()) continue;
            if (h->bytes == packets[i].bytes) alike = i;
            if (placed == packets.size() && h->duration == packets[i].duration &&
                std::prev(h)->duration == packets[i - 1].duration)
                placed = i;
        }
        from = alike < packets.size() ? alike : placed;
        if (from == packets.size()) {
            why = "the Vorbis encoder gave pieces that do not join";
            return false;
        }
        if (alike == packets.size()) ++roughJoins_;
        for (; !held_.empty() && held_.front().granule < packets[from].granule; held_.pop_front())
            if (!Out(held_.front(), false, why)) return false;
        held_.clear();
    }
    // What lies after the next piece's start waits for that piece.
    const auto next = static_cast<int64_t>(piece.start + kPieceSteps * kStep);
    for (size_t i = from; i < packets.size(); ++i) {
        if (!piece.last && packets[i].granule >= next) {
            held_.push_back(std::move(packets[i]));
        } else if (!Out(packets[i], piece.last && i + 1 == packets.size(), why)) {
            return false;
        }
    }
    return true;
}

bool VorbisStream::Out(const Packet& packet, bool last, std::string& why) {
    return ogg_->Audio(packet.bytes.data(), packet.bytes.size(), packet.granule, last, why);
}

bool VorbisStream::Write(const int16_t* samples, size_t count, std::string& why) {
    return Head(why) && pieces_->Write(samples, count, why);
}

bool VorbisStream::Finish(std::string& why) {
    return Head(why) && pieces_->Finish(why);
}

bool VorbisStream::KeepWhole() {
    return ogg_->KeepWhole();
}
