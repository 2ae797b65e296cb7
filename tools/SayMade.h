#pragma once
// parlen-say's books made from a render: files per chapter or part, and read-along books.
#include "tools/SayBatch.h"
#include "tools/SayOptions.h"

// A file per chapter, or per part within the size asked, in o's folder.
int SayInParts(const Options& o, BookRun* run = nullptr);
// A read-along book, its render beside it.
int SayReadAlong(const Options& o, BookRun* run = nullptr);
