#pragma once
// parlen-say's one text: spoken aloud, or rendered into a file with its chapter marks
// and timings.
#include <cstdint>
#include <string>
#include <vector>

#include "containers/Chapters.h"
#include "speech/speech.h"
#include "tools/SayBatch.h"
#include "tools/SayDocument.h"
#include "tools/SayOptions.h"

// What a file render leaves for splitting it: the book's chapters placed on its audio.
struct Rendered {
    SayBook book;
    std::vector<containers::ChapterMark> chapters;
    std::vector<ParlenWordTime> marks;  // word starts and sentence ends
    uint32_t rate = 0;
    std::string text;  // as spoken
};

// Says or renders the text o names; its exit status. rendered: what the render leaves,
// when it succeeds; run: the batch's book it is.
int Say(const Options& o, Rendered* rendered = nullptr, BookRun* run = nullptr);
