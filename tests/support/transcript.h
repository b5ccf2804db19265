#pragma once

// The program's console texts, as a user sees them, for building the
// expected transcripts of the dialogue and of whole runs.

#include <cstddef>
#include <string>
#include <string_view>

namespace testsupport {

inline const std::string greeting =
    "'gorblet' takes a .wav file, and makes a scrunched, scrambled mess out of it.\n"
    "it works best w/ samples of conversation without much background noise or \n"
    "music. works great for AM talk radio!\n"
    "\n";
inline const std::string name_prompt = "File name for wav file (omit ending '.wav'):";
inline const std::string length_prompt = "Length of output file in seconds:";
inline const std::string intelligibility_prompt =
    "Intelligibility (5-12)(5=hash,12=some recognizable words):";
inline const std::string pauses_done = "Deleting pauses in sample...done.\n";
inline const std::string building = "Building final sample.";
inline const std::string key_prompt = "Press any key to continue . . . ";
/// The key wait once a key or the end of the input ended it.
inline const std::string key_wait = key_prompt + "\n";

/// The prompts of a dialogue that asked for the intelligibility
/// `intelligibility_prompts` times.
inline std::string prompts(int intelligibility_prompts) {
    std::string out = name_prompt + length_prompt;
    for (int i = 0; i < intelligibility_prompts; ++i)
        out += intelligibility_prompt;
    return out;
}

/// The greeting and the prompts, as a whole run shows them.
inline std::string dialogue(int intelligibility_prompts) {
    return greeting + prompts(intelligibility_prompts);
}

inline std::string file_names(const std::string& base) {
    return "File in:" + base + ".wav\nFile out:" + base + "_out.wav\n";
}

/// What a run shows after its dialogue when it scrambled `base`.wav, the
/// progress dots taken out.
inline std::string scrambled(const std::string& base) {
    return file_names(base) + pauses_done + building + "done\n" + key_wait;
}

/// `out` with the progress dots after "Building final sample." taken out,
/// and their number; their count depends on the random pieces.
struct Undotted {
    std::string text;
    std::size_t dots = 0;
};

inline Undotted without_dots(const std::string& out) {
    std::size_t at = out.find(building);
    if (at == std::string::npos)
        return {out, 0};
    std::size_t first = at + building.size();
    std::size_t last = out.find_first_not_of('.', first);
    if (last == std::string::npos)
        last = out.size();
    return {out.substr(0, first) + out.substr(last), last - first};
}

} // namespace testsupport
