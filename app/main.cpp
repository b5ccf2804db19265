// gorblet: turns a recording of speech into a scrambled babble of a chosen
// length. One run: greeting, dialogue, load, remove pauses, assemble, save,
// key wait.

#include "app/keywait.h"
#include "app/settings.h"
#include "audio/BigBuffer.h"
#include "audio/sample.h"
#include "scramble/scramble.h"
#include "wav/WavFileForIO.h"

#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

/// A run that cannot go on for a reason of the input, not of the WAV format.
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void print_greeting() {
    std::cout << "'gorblet' takes a .wav file, and makes a scrunched, scrambled mess out of it.\n"
                 "it works best w/ samples of conversation without much background noise or \n"
                 "music. works great for AM talk radio!\n\n";
}

/// Set while a phase message waits for its "done", so that an error report
/// starts on a line of its own.
bool phase_line_open = false;

void begin_phase(const char* message) {
    std::cout << message;
    phase_line_open = true;
}

void end_phase(const char* message) {
    std::cout << message;
    phase_line_open = false;
}

void report(std::string_view what, std::string_view subject = {}) {
    if (phase_line_open)
        std::cout << '\n';
    std::cerr << "gorblet: " << what << subject << std::endl;
}

/// Loads the input, scrambles it and writes the output. Every buffer is
/// given back as soon as the next phase no longer needs it: on hours of
/// audio the input, the pause-free material and the result do not fit in
/// memory side by side many times over.
void scramble_file() {
    check_filename(filename);
    check_length();
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    WavFileForIO input(filename_in_wav);
    for (const auto& warning : input.warnings())
        std::cerr << "gorblet: warning: " << warning << '\n';
    WavFileForIO output;
    output.setPath(filename_out_wav);

    sample whole;
    sample pauseFree;
    sample piece;
    sample finalSample;

    begin_phase("Deleting pauses in sample...");
    input.export_sample(whole);
    input.releaseData();
    remove_pauses(whole, piece, pauseFree, max_amplitude);
    whole.release();
    end_phase("done.\n");

    // Without any sound there is nothing to cut pieces from, and the
    // assembly could never reach its length.
    if (pauseFree.getLength() == 0 && length_in_seconds > 0)
        throw RunError("no sound above the silence threshold in " + filename_in_wav);

    begin_phase("Building final sample.");
    assemble_scramble(pauseFree, piece, finalSample, length_in_seconds, intelligibility, std::cout,
                      draw_rand);
    pauseFree.release();
    piece.release();
    end_phase("done\n");

    output.import_sample(std::move(finalSample));
    output.save();
}

} // namespace

int main() {
    // Every prompt, phase message and progress dot shows the moment it is
    // written, also when stdout is a pipe.
    std::cout.setf(std::ios::unitbuf);

    print_greeting();
    try {
        init_stuff();
    } catch (const DialogueError& e) {
        // The input ended at a prompt: finish that line before the report.
        std::cout << '\n';
        report(e.what());
        return 1;
    }

    int status = 0;
    try {
        scramble_file();
    } catch (const std::bad_alloc&) {
        // Reported from the pieces at hand: building a message could fail too.
        report("out of memory while scrambling ", filename_in_wav);
        status = 1;
    } catch (const std::exception& e) {
        report(e.what());
        status = 1;
    }

    // The run's objects are gone by now; the big blocks kept for reuse go
    // too, so that nothing of the audio is held while the key wait lasts.
    releaseKeptBuffers();
    wait_for_key();
    return status;
}
