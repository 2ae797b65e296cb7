#include "platform/audio/AudioEncoder.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/audio/FlacStream.h"
#include "platform/audio/M4bStream.h"
#include "platform/audio/Mp3Stream.h"
#include "platform/audio/OpusStream.h"
#include "platform/audio/VorbisStream.h"
#include "support/Unicode.h"

namespace {

constexpr size_t kTitleChars = 100;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

unsigned OpusRate(unsigned rate) {
    return rate <= 24000 ? 24000 : 48000;
}

// A WAV file through libsndfile, as a book's chapter files are written; one that fails
// is not kept.
class WavStream : public EncodedStream {
  public:
    static std::unique_ptr<WavStream> Open(FileTarget& target, unsigned rate,
                                           const std::string& software, std::string& why) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate);
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open_virtual(FileTarget::Io(), SFM_WRITE, &info, &target);
        if (!file) {
            why = target.Failure();
            if (why.empty()) why = sf_strerror(nullptr);
            return nullptr;
        }
        sf_set_string(file, SF_STR_SOFTWARE, software.c_str());
        return std::unique_ptr<WavStream>(new WavStream(target, file));
    }
    ~WavStream() override {
        if (file_) sf_close(file_);
    }
    WavStream(const WavStream&) = delete;
    WavStream& operator=(const WavStream&) = delete;

    void Tag(const std::string& title, const std::string& artist) override {
        if (!title.empty()) sf_set_string(file_, SF_STR_TITLE, title.c_str());
        if (!artist.empty()) sf_set_string(file_, SF_STR_ARTIST, artist.c_str());
    }
    bool Write(const int16_t* samples, size_t count, std::string& why) override {
        errno = 0;
        const auto n = static_cast<sf_count_t>(count);
        return (sf_write_short(file_, samples, n) == n && target_.Failure().empty()) ||
               Failed(why, sf_error(file_));
    }
    bool Finish(std::string& why) override {
        errno = 0;
        const int closed = sf_close(std::exchange(file_, nullptr));
        return (closed == 0 && target_.Failure().empty()) || Failed(why, closed);
    }

  private:
    WavStream(FileTarget& target, SNDFILE* file) : target_(target), file_(file) {}
    // The target's reason, else the system's, else libsndfile's.
    bool Failed(std::string& why, int error) {
        why = target_.Failure();
        if (why.empty()) why = errno ? std::strerror(errno) : sf_error_number(error);
        return false;
    }

    FileTarget& target_;
    SNDFILE* file_;
};

}  // namespace

std::string TitleOf(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
        if (!line.empty()) {
            // Count characters by their lead bytes; cut before the 101st.
            size_t chars = 0, cut = 0;
            for (; cut < line.size(); ++cut)
                if ((static_cast<unsigned char>(line[cut]) & 0xC0) != 0x80 &&
                    chars++ == kTitleChars)
                    break;
            line = line.substr(0, cut);
            while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
            return std::string(line);
        }
        pos = end + 1;
    }
    return {};
}

std::unique_ptr<AudioEncoder> AudioEncoder::Create(std::unique_ptr<FileTarget> target,
                                                   FileFormat format, unsigned rate,
                                                   std::string& why) {
    const std::string software = std::string("Parlen Maker ") + PARLEN_VERSION;
    const unsigned fileRate = format == FileFormat::Opus ? OpusRate(rate) : rate;
    std::unique_ptr<EncodedStream> stream;
    switch (format) {
        case FileFormat::Flac:
            stream = FlacStream::Open(*target, rate, 0, software, why);
            break;
        case FileFormat::Vorbis:
            stream = VorbisStream::Open(*target, rate, 0.4f, 0, software, why);
            break;
        case FileFormat::Opus:
            stream = OpusStream::Open(*target, fileRate, 32000, 0, software, why);
            break;
        case FileFormat::Mp3:
            stream = Mp3Stream::Open(*target, rate, rate >= 32000 ? 96 : 64, 0, software, why);
            break;
        case FileFormat::M4b:
            stream = M4bStream::Open(*target, rate, why);
            break;
        case FileFormat::Wav:
            stream = WavStream::Open(*target, rate, software, why);
            break;
    }
    if (!stream) return nullptr;  // the target goes, and an earlier file stays
    soxr_t resampler = nullptr;
    if (fileRate != rate) {
        // Without dither, the same frames always give the same file.
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        io.flags |= SOXR_NO_DITHER;
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        resampler = soxr_create(rate, fileRate, 1, &error, &io, &quality, nullptr);
        if (!resampler) {
            why = std::string("Cannot resample: ") + (error ? error : "unknown error");
            return nullptr;
        }
    }
    std::unique_ptr<AudioEncoder> encoder(
        new AudioEncoder(std::move(target), std::move(stream), resampler, rate));
    encoder->latin1_ = format == FileFormat::Mp3;
    return encoder;
}

AudioEncoder::~AudioEncoder() {
    std::string ignored;
    Close(ignored);
}

void AudioEncoder::Tag(const std::string& title, const std::string& artist) {
    if (frames_ > 0) return;
    // MP3 tags are written in Latin-1: characters beyond it become '?'.
    const auto text = [this](const std::string& s) { return latin1_ ? Utf8ToLatin1(s) : s; };
    if (stream_) stream_->Tag(text(title), text(artist));
}

bool AudioEncoder::Write(const int16_t* frames, size_t count, std::string& why) {
    if (!stream_) {
        why = "The file is closed";
        return false;
    }
    frames_ += count;
    if (!(resampler_ ? Resample(frames, count, why) : stream_->Write(frames, count, why)))
        failed_ = true;
    return !failed_;
}

bool AudioEncoder::Resample(const int16_t* frames, size_t count, std::string& why) {
    // A null input drains what the resampler still holds.
    const double ratio = static_cast<double>(OpusRate(rate_)) / rate_;
    resampled_.resize(static_cast<size_t>(count * ratio) + 1024);
    size_t used = 0;
    do {
        size_t taken = 0, made = 0;
        const soxr_error_t error =
            soxr_process(resampler_, frames ? frames + used : nullptr, count - used, &taken,
                         resampled_.data(), resampled_.size(), &made);
        if (error) {
            why = std::string("Cannot resample: ") + error;
            return false;
        }
        used += taken;
        if (made > 0 && !stream_->Write(resampled_.data(), made, why)) return false;
        if (!frames && made == 0) break;  // drained
        if (frames && used >= count && made < resampled_.size()) break;
    } while (true);
    return true;
}

bool AudioEncoder::Close(std::string& why) {
    if (!stream_) return true;
    bool ok = !failed_;
    if (ok && frames_ == 0) {
        // A file that got no audio gets a moment of silence, so that it plays.
        const std::vector<int16_t> silence(rate_ / 50, 0);
        ok = Write(silence.data(), silence.size(), why);
    }
    if (ok && resampler_) ok = Resample(nullptr, 0, why);
    if (resampler_) soxr_delete(std::exchange(resampler_, nullptr));
    if (ok) ok = stream_->Finish(why);
    if (!ok && !stream_->KeepWhole()) target_->Truncate(0);  // nothing whole: not kept
    stream_.reset();
    return Settle(ok, why);
}

bool AudioEncoder::Settle(bool ok, std::string& why) {
    std::string settled;
    if (!target_->Settle(ok, settled) && ok) {
        why = settled;
        ok = false;
    }
    target_.reset();
    return ok;
}
