// parlen-say: speaks a text aloud or renders it into an audio file through the speech
// component, with its word timings if asked, or lists the installed voices with their
// probed ranges.
//
//   parlen-say [--list] [--voice NAME] [--pitch N] [--speed N] [--volume PERCENT]
//              [--out|--wav FILE [--timings FILE]] [--events] [--jobs N] [--help]
//              [--lexicon FILE]... [--no-user-lexicon] [--version] [--chapters]
//              [--only LIST] [--print-text] [--out-dir DIR [--format F] [--per-chapter]]
//              [FILE|-]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "books/ReadAlongBook.h"
#include "lexicon/Store.h"
#include "platform/ClassRegistry.h"
#include "platform/service/SpeechService.h"
#include "speech/mSpeech.h"
#include "support/Errors.h"
#include "tools/Say.h"
#include "tools/SayBatch.h"
#include "tools/SayInput.h"
#include "tools/SayMade.h"
#include "tools/SayOptions.h"
#include "tools/SaySignals.h"

namespace {

int List() {
    TMSpeech speech;
    if (!speech.Initialized()) {
        std::fprintf(stderr, "parlen-say: the speech service cannot be read\n");
        return kFailure;
    }
    // File output: probing needs no sound server.
    speech.SetOutput(soFile);
    int failures = 0;
    const TStrings& engines = speech.Engines();
    for (int i = 0; i < engines.LineCount(); ++i) {
        const std::string name = engines.LineAt(i);
        speech.SelectEngine(name);
        if (!speech.Selected()) {
            std::printf("%d\t%s\t(cannot be selected)\n", i, name.c_str());
            ++failures;
            continue;
        }
        const TMSpeechEngineInfo& info = speech.EngineInfo();
        std::printf("%d\t%s\t%s/%s\t%s\t%s\tpitch %u..%u\tspeed %u..%u\n", i, name.c_str(),
                    info.Manufacturer.c_str(), info.Product.c_str(), info.Dialect.c_str(),
                    info.Gender.c_str(), unsigned{info.PitchMin}, unsigned{info.PitchMax},
                    info.SpeedMin, info.SpeedMax);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "parlen-say: cannot write the list to standard output: %s\n",
                     std::strerror(errno));
        return kFailure;
    }
    if (engines.LineCount() == 0) std::fprintf(stderr, "parlen-say: no voices installed\n");
    if (failures > 0)
        std::fprintf(stderr, "parlen-say: %d voice(s) cannot be selected\n", failures);
    return engines.LineCount() > 0 && failures == 0 ? 0 : kFailure;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that quits shows as a failed write, reported, rather than killing the program.
    IgnoreBrokenPipes();
    Options options;
    if (const std::optional<int> done = ParseOptions(argc, argv, options)) return *done;
    CoInitialize(nullptr);
    RegisterSpeechService();
    if (options.jobs) SetRenderJobs(*options.jobs);
    int code = 0;
    try {
        lexicon::Store::Instance().UseUserLexicons(options.userLexicons);
        for (const std::string& file : options.lexicons)
            lexicon::Store::Instance().AddLexiconFile(file);
        if (options.list)
            code = List();
        else if (!options.outDir.empty())
            code = SayBatch(options, [](BookRun& run) {
                // A book rendered in a child process of the batch waits on a wake-up
                // descriptor of its own, not the one it shares with its siblings.
                CoUninitialize();
                CoInitialize(nullptr);
                if (run.options.jobs) SetRenderJobs(*run.options.jobs);
                if (InParts(run.options)) return SayInParts(run.options, &run);
                if (books::IsReadAlongName(run.options.out)) return SayReadAlong(run.options, &run);
                return Say(run.options, nullptr, &run);
            });
        else if (books::IsReadAlongName(options.out))
            code = SayReadAlong(options);
        else
            code = Say(options);
    } catch (const EUsageError& e) {
        std::fprintf(stderr, "parlen-say: %s\n", e.what());
        code = kUsageError;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "parlen-say: not enough memory for the text\n");
        code = kFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parlen-say: %s\n", e.what());
        code = kFailure;
    }
    CoUninitialize();
    return code;
}
