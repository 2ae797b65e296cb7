#include "platform/audio/OggPages.h"

#include <random>

OggPages::~OggPages() {
    if (started_) ogg_stream_clear(&ogg_);
}

bool OggPages::Header(const uint8_t* bytes, size_t size, bool lastHeader, std::string& why) {
    if (!started_) {
        // A serial number of its own, as a stream chained after another needs.
        if (ogg_stream_init(&ogg_, static_cast<int>(std::random_device{}())) != 0) {
            why = "the Ogg stream cannot start";
            return false;
        }
        started_ = true;
    }
    if (!In(bytes, size, 0, false, why)) return false;
    // The first header has the first page to itself, as the formats ask; the others
    // end their page before any audio.
    if ((packetNo_ == 1 || lastHeader) && !Out(true, why)) return false;
    if (lastHeader) audioFrom_ = whole_ = target_.Size();
    return true;
}

bool OggPages::Audio(const uint8_t* bytes, size_t size, int64_t granule, bool last,
                     std::string& why) {
    return In(bytes, size, granule, last, why) && Out(last, why);
}

bool OggPages::In(const uint8_t* bytes, size_t size, int64_t granule, bool last, std::string& why) {
    ogg_packet packet{};
    packet.packet = const_cast<uint8_t*>(bytes);  // libogg copies it
    packet.bytes = static_cast<long>(size);
    packet.b_o_s = packetNo_ == 0 ? 1 : 0;
    packet.e_o_s = last ? 1 : 0;
    packet.granulepos = granule;
    packet.packetno = packetNo_++;
    if (ogg_stream_packetin(&ogg_, &packet) == 0) return true;
    why = "the Ogg stream cannot take a packet";
    return false;
}

bool OggPages::Out(bool flush, std::string& why) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&ogg_, &page) : ogg_stream_pageout(&ogg_, &page)) {
        if (!target_.Put(page.header, static_cast<size_t>(page.header_len), why) ||
            !target_.Put(page.body, static_cast<size_t>(page.body_len), why))
            return false;
        whole_ = target_.Size();
    }
    return true;
}

bool OggPages::KeepWhole() {
    // Pages that went in whole play; the headers alone play nothing.
    return target_.Seekable() && whole_ > audioFrom_ && target_.Truncate(whole_);
}
