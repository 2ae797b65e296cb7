// parlen-say's books made from a render: the whole book rendered under a hidden name,
// then made into files per chapter or part, or into a read-along book.
#include "tools/SayMade.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "books/ReadAlongBook.h"
#include "tools/Say.h"
#include "tools/SaySignals.h"
#include "tools/SaySplit.h"

namespace {

// A hidden WAV file in dir for a render to be made into other files; empty, with the
// message printed, when it cannot be made.
std::string HiddenWav(const std::string& dir) {
    std::string why;
    std::string whole = books::HiddenRender(dir, why);
    if (whole.empty()) std::fprintf(stderr, "parlen-say: %s\n", why.c_str());
    return whole;
}

struct Remover {
    const std::string& path;
    ~Remover() { unlink(path.c_str()); }
};

// The whole book rendered under a hidden name in dir, then made into other files by
// make. Interrupts stop the making between stretches of audio rather than end the
// program with the hidden render left behind; unmade says what is then not written.
using Make = std::function<bool(const std::string& whole, const Rendered&,
                                const books::Making& making, std::string& why)>;
int SayThenMake(Options o, BookRun* run, const std::string& dir, const char* unmade,
                const Make& make) {
    const std::string whole = HiddenWav(dir);
    if (whole.empty()) return kFailure;
    Remover remover{whole};
    o.out = whole;
    Rendered rendered;
    const int code = Say(o, &rendered, run);
    if (code != 0) return code;
    SaySignals interrupts([](int) {});
    const books::Making making{[] { return SaySignals::Caught() != 0; }, {}};
    std::string why;
    if (make(whole, rendered, making, why)) return 0;
    if (!why.empty()) std::fprintf(stderr, "parlen-say: %s\n", why.c_str());
    if (const int signal = SaySignals::Caught()) {
        if (run) run->interrupted = true;
        std::fprintf(stderr, "parlen-say: interrupted by %s; %s\n", SaySignals::Name(signal),
                     unmade);
    }
    return kFailure;
}

}  // namespace

int SayInParts(const Options& o, BookRun* run) {
    return SayThenMake(o, run, o.outDir, "the files finished before stay",
                       [&](const std::string& whole, const Rendered& r, const books::Making& making,
                           std::string& why) {
                           return WriteBookParts(whole, r.chapters, r.marks, r.rate, o, r.book.tags,
                                                 run ? run->keepAfterNs : -1, making, why);
                       });
}

int SayReadAlong(const Options& o, BookRun* run) {
    const size_t slash = o.out.rfind('/');
    return SayThenMake(o, run, slash == std::string::npos ? "." : o.out.substr(0, slash),
                       "no read-along book is written",
                       [&](const std::string& whole, const Rendered& r, const books::Making& making,
                           std::string& why) {
                           const books::SpokenBook book{r.text,           r.marks, r.book.chapters,
                                                        r.chapters,       r.rate,  r.book.tags,
                                                        BookStem(o.input)};
                           return books::WriteReadAlongBook(whole, o.out, book, making, why);
                       });
}
