// gorblet: turns a recording of speech into a scrambled babble of a chosen
// length. Without arguments, the interactive session: greeting, dialogue,
// one run, key wait; with arguments, a command-line tool.

#include "app/cli.h"
#include "app/keywait.h"
#include "app/session_engine.h"
#include "app/settings.h"
#include "run/Run.h"
#include "scramble/scramble.h"

#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <new>
#include <string_view>

namespace gorblet::app {

using namespace gorblet::run;
using namespace gorblet::scramble;

namespace {

void print_greeting() {
    std::cout << "'gorblet' takes a .wav file, and makes a scrunched, scrambled mess out of it.\n"
                 "it works best w/ samples of conversation without much background noise or \n"
                 "music. works great for AM talk radio!\n\n";
}

/// The session's view of a run: a message as each phase begins and ends,
/// and a dot after every 51st piece.
class SessionObserver : public Observer {
public:
    void began(Phase phase) override {
        std::cout << (phase == Phase::remove_pauses ? "Deleting pauses in sample..."
                                                    : "Building final sample.");
        line_open = true;
    }
    void ended(Phase phase) override {
        std::cout << (phase == Phase::remove_pauses ? "done.\n" : "done\n");
        line_open = false;
    }
    void piece_done(std::size_t pieces) override {
        if (dot_due(pieces))
            std::cout << '.';
    }
    void warning(const std::string& text) override {
        std::cerr << "gorblet: warning: " << text << '\n';
    }

    /// Reports an error on a line of its own.
    void report(std::string_view what, std::string_view subject = {}) const {
        if (line_open)
            std::cout << '\n';
        std::cerr << "gorblet: " << what << subject << std::endl;
    }

private:
    bool line_open = false; // a phase message waits for its "done"
};

/// The run the dialogue asked for, as the session has always made it: on
/// its four samples, or streamed where they would not fit.
Request session_request() {
    Request request;
    request.inputs = {filename_in_wav};
    request.output = filename_out_wav;
    request.length_seconds = length_in_seconds;
    request.intelligibility = intelligibility;
    request.silence_threshold = silence_threshold(max_amplitude);
    request.max_input_frames = max_sample_input_frames;
    request.wav_only = true;
    // Where the four samples would not fit, the streaming engine makes the
    // same file from the same reading of the input.
    if (!session_fits_in_memory(filename_in_wav, length_in_seconds, intelligibility))
        request.streaming.emplace();
    return request;
}

} // namespace

} // namespace gorblet::app

using namespace gorblet::app;

int main(int argc, char** argv) {
    if (argc > 1)
        return command_line({argv + 1, argv + argc});

    // Every prompt, phase message and progress dot shows the moment it is
    // written, also when stdout is a pipe.
    std::cout.setf(std::ios::unitbuf);

    print_greeting();
    SessionObserver observer;
    try {
        init_stuff();
    } catch (const DialogueError& e) {
        // The input ended at a prompt: finish that line before the report.
        std::cout << '\n';
        observer.report(e.what());
        return 1;
    }

    int status = 0;
    try {
        check_filename(filename);
        check_length(length_in_seconds);
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        gorblet::run::run(session_request(), observer);
    } catch (const std::bad_alloc&) {
        // Reported from the pieces at hand: building a message could fail too.
        observer.report("out of memory while scrambling ", filename_in_wav);
        status = 1;
    } catch (const std::exception& e) {
        observer.report(e.what());
        status = 1;
    }

    wait_for_key();
    return status;
}
