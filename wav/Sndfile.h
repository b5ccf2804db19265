#pragma once

// What the code that reads other formats and the code that writes FLAC, both
// through libsndfile, share; only for builds that have libsndfile.

#include <sndfile.h>

#include <string>

/// A message of libsndfile's as the end of one of ours: without the
/// "Error : " that some of them start with and the full stop they end with.
std::string sndfile_text(const char* message);

/// libsndfile's message about `handle`, or about the open that failed for
/// null, as sndfile_text() gives it.
std::string sndfile_reason(SNDFILE* handle);
