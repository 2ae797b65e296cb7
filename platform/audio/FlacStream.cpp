#include "platform/audio/FlacStream.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/audio/FlacHeader.h"

namespace {

struct EncoderFree {
    void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};
using Encoder = std::unique_ptr<FLAC__StreamEncoder, EncoderFree>;

// What an encoder writes: the stream's head (metadata, written with no samples) and
// its frames, each in one write.
struct Written {
    std::vector<uint8_t> head, frames;
    std::vector<uint32_t> sizes;
};

FLAC__StreamEncoderWriteStatus Collect(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                       size_t bytes, uint32_t samples, uint32_t, void* data) {
    auto* w = static_cast<Written*>(data);
    std::vector<uint8_t>& to = samples == 0 ? w->head : w->frames;
    to.insert(to.end(), buffer, buffer + bytes);
    if (samples > 0) w->sizes.push_back(static_cast<uint32_t>(bytes));
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// The MD5 of a piece's samples is of no use, and costs as much as the stream's own:
// libFLAC exports the switch for its tests without declaring it, so it is looked up,
// and encoders go on making the checksum where it is missing.
using SetDoMd5 = FLAC__bool (*)(FLAC__StreamEncoder*, FLAC__bool);
const SetDoMd5 kSetDoMd5 =
    reinterpret_cast<SetDoMd5>(dlsym(RTLD_DEFAULT, "FLAC__stream_encoder_set_do_md5"));

Encoder NewEncoder(unsigned rate, Written& out, FLAC__StreamMetadata* comments = nullptr) {
    Encoder e(FLAC__stream_encoder_new());
    if (e && kSetDoMd5) kSetDoMd5(e.get(), false);
    if (!e || !FLAC__stream_encoder_set_channels(e.get(), 1) ||
        !FLAC__stream_encoder_set_bits_per_sample(e.get(), 16) ||
        !FLAC__stream_encoder_set_sample_rate(e.get(), rate) ||
        !FLAC__stream_encoder_set_compression_level(e.get(), 5) ||
        !FLAC__stream_encoder_set_blocksize(e.get(), FlacStream::kBlock) ||
        (comments && !FLAC__stream_encoder_set_metadata(e.get(), &comments, 1)) ||
        FLAC__stream_encoder_init_stream(e.get(), Collect, nullptr, nullptr, nullptr, &out) !=
            FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return nullptr;
    return e;
}

// FLAC's checksums: CRC-8 (x^8+x^2+x+1) of a frame's header and CRC-16 (x^16+x^15+x^2+1)
// of the whole frame, both most significant bit first from zero.
template <typename T, unsigned kPoly>
T Crc(const uint8_t* data, size_t size) {
    static const auto table = [] {
        std::array<T, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i << (8 * sizeof(T) - 8);
            for (int b = 0; b < 8; ++b)
                c = (c & (1u << (8 * sizeof(T) - 1))) ? (c << 1) ^ kPoly : c << 1;
            t[i] = static_cast<T>(c);
        }
        return t;
    }();
    T crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = static_cast<T>((crc << 8) ^
                             table[static_cast<uint8_t>((crc >> (8 * sizeof(T) - 8)) ^ data[i])]);
    return crc;
}

// The length of a frame header's coded number from its first byte (1 to 7 bytes).
size_t CodedLength(uint8_t first) {
    size_t ones = 0;
    while (ones < 8 && (first & (0x80 >> ones))) ++ones;
    return ones == 0 ? 1 : ones;
}

// `number` in the coded form of frame headers (UTF-8 extended to 36 bits).
void PutCoded(std::vector<uint8_t>& out, uint64_t number) {
    if (number < 0x80) {
        out.push_back(static_cast<uint8_t>(number));
        return;
    }
    // `more` bytes of 6 bits follow a first byte of 6 - more.
    size_t more = 1;
    while (more < 6 && number >= (uint64_t{1} << (6 + 5 * more))) ++more;
    out.push_back(static_cast<uint8_t>(((0xFF << (7 - more)) & 0xFF) | (number >> (6 * more))));
    for (size_t i = more; i-- > 0;)
        out.push_back(static_cast<uint8_t>(0x80 | ((number >> (6 * i)) & 0x3F)));
}

// a·b modulo CRC-16's polynomial.
uint16_t MulMod(uint16_t a, uint16_t b) {
    uint16_t r = 0;
    for (int i = 15; i >= 0; --i) {
        r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x8005 : r << 1);
        if ((b >> i) & 1) r ^= a;
    }
    return r;
}

// x^(8·bytes) modulo CRC-16's polynomial: what the checksum of a message is multiplied
// by when that many bytes follow it.
uint16_t ShiftBy(size_t bytes) {
    uint16_t result = 1, power = 0x100;  // x^0, x^8
    for (; bytes > 0; bytes >>= 1, power = MulMod(power, power))
        if (bytes & 1) result = MulMod(result, power);
    return result;
}

// A frame of one encoder renumbered as `number` of the stream, both checksums anew.
// False when it is no fixed-block frame.
bool Renumber(const uint8_t* frame, size_t size, uint64_t number, std::vector<uint8_t>& out) {
    if (size < 8 || frame[0] != 0xFF || frame[1] != 0xF8) return false;
    size_t end = 4 + CodedLength(frame[4]);
    const unsigned blockCode = frame[2] >> 4, rateCode = frame[2] & 0x0F;
    end += blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    end += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    if (end + 3 > size) return false;
    const size_t from = out.size();
    out.insert(out.end(), frame, frame + 4);
    PutCoded(out, number);
    out.insert(out.end(), frame + 4 + CodedLength(frame[4]), frame + end);
    out.push_back(Crc<uint8_t, 0x07>(out.data() + from, out.size() - from));
    const size_t header = out.size() - from;
    out.insert(out.end(), frame + end + 1, frame + size);
    // The checksum is linear: only the header changed, so the new one is the old one
    // plus the change of the header's, carried over the unchanged bytes after it, which
    // is cheaper than a pass over the whole frame.
    const size_t after = size - 2 - (end + 1);
    const uint16_t old = static_cast<uint16_t>(frame[size - 2] << 8 | frame[size - 1]);
    const uint16_t change =
        Crc<uint16_t, 0x8005>(frame, end + 1) ^ Crc<uint16_t, 0x8005>(out.data() + from, header);
    const uint16_t crc = old ^ MulMod(change, ShiftBy(after));
    out[out.size() - 2] = static_cast<uint8_t>(crc >> 8);
    out[out.size() - 1] = static_cast<uint8_t>(crc);
    return true;
}

}  // namespace

std::unique_ptr<FlacStream> FlacStream::Open(FileTarget& target, unsigned rate, unsigned threads,
                                             const std::string& software, std::string& why) {
    Written probe;
    if (!NewEncoder(rate, probe)) {
        why = "the FLAC encoder cannot take " + std::to_string(rate) + " Hz";
        return nullptr;
    }
    std::unique_ptr<FlacStream> s(new FlacStream);
    s->target_ = &target;
    s->rate_ = rate;
    s->software_ = software;
    MD5Init(&s->md5_);
    FlacStream* p = s.get();
    s->pieces_ = std::make_unique<PieceEncoder>(
        kBlock, kPieceFrames, 0, 0, threads, [p](PieceEncoder::Piece& piece) { p->Encode(piece); },
        [p](PieceEncoder::Piece& piece, std::string& why) { return p->Take(piece, why); });
    return s;
}

void FlacStream::Tag(const std::string& title, const std::string& artist) {
    title_ = title;
    artist_ = artist;
}

bool FlacStream::Head(std::string& why) {
    if (headWritten_) return true;
    headWritten_ = true;
    // The encoder's own head for the comments: STREAMINFO, completed at the end, and
    // the comments with libFLAC's vendor string.
    std::unique_ptr<FLAC__StreamMetadata, void (*)(FLAC__StreamMetadata*)> comments(
        FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT),
        FLAC__metadata_object_delete);
    const auto add = [&](const char* name, const std::string& value) {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        return value.empty() ||
               (FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name,
                                                                               value.c_str()) &&
                FLAC__metadata_object_vorbiscomment_append_comment(comments.get(), entry, false));
    };
    Written head;
    if (!comments || !add("software", software_) || !add("title", title_) ||
        !add("artist", artist_) || !NewEncoder(rate_, head, comments.get())) {
        why = "the FLAC encoder cannot start";
        return false;
    }
    headSize_ = head.head.size();
    return target_->Put(head.head.data(), head.head.size(), why);
}

void FlacStream::Encode(PieceEncoder::Piece& piece) const {
    // The room of the last piece on this thread: fresh room costs a page fault a page.
    thread_local Written out;
    out.head.clear();
    out.frames.clear();
    out.sizes.clear();
    out.frames.reserve(piece.samples.size() * 2 + 4096);
    {
        Encoder e = NewEncoder(rate_, out);
        bool ok = e != nullptr;
        std::array<FLAC__int32, kBlock> block;
        for (size_t at = 0; ok && at < piece.samples.size(); at += kBlock) {
            const size_t n = std::min(kBlock, piece.samples.size() - at);
            std::copy_n(piece.samples.begin() + static_cast<std::ptrdiff_t>(at), n, block.begin());
            ok = FLAC__stream_encoder_process_interleaved(e.get(), block.data(),
                                                          static_cast<uint32_t>(n));
        }
        if (!ok || !FLAC__stream_encoder_finish(e.get())) {
            piece.why = "the FLAC encoder failed";
            return;
        }
    }
    // Each frame renumbered in the stream: a piece starts on a block.
    uint64_t number = piece.start / kBlock;
    size_t at = 0;
    piece.bytes.reserve(out.frames.size() + out.sizes.size() * 8);
    for (const uint32_t size : out.sizes) {
        const size_t before = piece.bytes.size();
        if (!Renumber(out.frames.data() + at, size, number++, piece.bytes)) {
            piece.why = "the FLAC encoder gave a frame it does not describe";
            return;
        }
        piece.sizes.push_back(static_cast<uint32_t>(piece.bytes.size() - before));
        at += size;
    }
}

bool FlacStream::Take(PieceEncoder::Piece& piece, std::string& why) {
    if (!target_->Put(piece.bytes.data(), piece.bytes.size(), why)) {
        partial_ = std::move(piece.bytes);  // KeepWhole keeps its whole frames
        partialSizes_ = std::move(piece.sizes);
        return false;
    }
    audioBytes_ += piece.bytes.size();
    for (const uint32_t size : piece.sizes) {
        minFrame_ = std::min(minFrame_, size);
        maxFrame_ = std::max(maxFrame_, size);
    }
    return true;
}

bool FlacStream::Write(const int16_t* samples, size_t count, std::string& why) {
    if constexpr (std::endian::native == std::endian::little) {
        MD5Update(&md5_, reinterpret_cast<const uint8_t*>(samples), count * 2);
    } else {
        for (size_t i = 0; i < count; ++i) {
            const auto v = static_cast<uint16_t>(samples[i]);
            const uint8_t le[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
            MD5Update(&md5_, le, 2);
        }
    }
    return Head(why) && pieces_->Write(samples, count, why);
}

bool FlacStream::Finish(std::string& why) {
    if (!Head(why) || !pieces_->Finish(why)) return false;
    if (!target_->Seekable()) return true;  // a stream keeps "unknown" in its header
    // STREAMINFO after its 4-byte block header: frame sizes from byte 4 (24 bits each),
    // the sample count in the low 36 bits of bytes 13..17, then the MD5.
    std::array<uint8_t, 34> info{};
    SF_VIRTUAL_IO* io = FileTarget::Io();
    const sf_count_t end = io->tell(target_);
    if (io->seek(8, SEEK_SET, target_) != 8 || io->read(info.data(), 34, target_) != 34) {
        why = "its header cannot be read back";
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        info[size_t(4 + i)] = static_cast<uint8_t>(minFrame_ >> (16 - 8 * i));
        info[size_t(7 + i)] = static_cast<uint8_t>(maxFrame_ >> (16 - 8 * i));
    }
    const uint64_t samples = pieces_->Samples();
    info[13] = static_cast<uint8_t>((info[13] & 0xF0) | ((samples >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i)
        info[size_t(14 + i)] = static_cast<uint8_t>(samples >> (24 - 8 * i));
    MD5Final(info.data() + 18, &md5_);
    if (io->seek(8, SEEK_SET, target_) != 8 || io->write(info.data(), 34, target_) != 34 ||
        io->seek(end, SEEK_SET, target_) != end) {
        why = target_->Failure();
        if (why.empty()) why = "its header cannot be written";
        return false;
    }
    return true;
}

bool FlacStream::KeepWhole() {
    if (!target_->Seekable() || !headWritten_) return false;
    // The whole frames of a piece that went in part of the way.
    uint64_t end = headSize_ + audioBytes_;
    for (const uint32_t size : partialSizes_) {
        if (end + size > static_cast<uint64_t>(target_->Size())) break;
        end += size;
    }
    // Their count and checksum come from decoding them.
    return end > headSize_ && target_->Truncate(static_cast<off_t>(end)) &&
           CompleteFlacHeader(target_->Fd());
}
