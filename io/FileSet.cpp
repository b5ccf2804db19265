// Putting files in place, alone or as a set; the steps are each platform's
// (Files_posix.cpp, Files_windows.cpp), their order is one.

#include "io/Files.h"

#ifndef _WIN32
#include "io/SignalCleanup.h"
#endif

namespace gorblet::io {

void AtomicFile::commit() {
    finish();
    name_for_rename();
    put_in_place();
}

void FileSet::commit() {
    for (AtomicFile* file : files)
        file->finish();
#ifndef _WIN32
    // Nothing holds a console's Ctrl-C back on Windows.
    const EndingSignalsHeld held;
#endif
    try {
        for (AtomicFile* file : files)
            file->name_for_rename();
    } catch (...) {
        // The names given so far go before a held signal can end the
        // program.
        for (AtomicFile* file : files)
            if (!file->committed)
                file->abandon();
        throw;
    }
    for (AtomicFile* file : files)
        file->put_in_place();
}

} // namespace gorblet::io
