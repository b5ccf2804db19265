// Where a run's files go, checked before any work: a run refused for its
// targets has read nothing, written nothing and taken no time.

#include "run/RunInternal.h"

#include "run/Output.h"

#include "io/Files.h"
#include "scramble/PitchShift.h"

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <system_error>
#include <vector>

namespace gorblet::run {

using namespace gorblet::io;
using namespace gorblet::scramble;

namespace {

// Compares the keys file_key() gives, not the names as typed. It is used where a file may still
// have to be made; check_targets() compares by identity_of() where a file must exist already to
// clash.
bool same_file(const std::string& a, const std::string& b) {
    return file_key(a) == file_key(b);
}

// Never returns, so the cases in check_place() that call it need no break and cannot fall into the
// next one.
[[noreturn]] void refuse(const std::string& target, const std::string& why) {
    throw RunError("cannot write " + target + ": " + why);
}

/// Refuses a target that is no place for a file of ours.
void check_place(const std::string& target) {
    // Three outcomes: a kind that can hold no output throws, a stream returns at once without a
    // look at its folder, and a regular or missing file breaks out to the folder checks below.
    switch (target_kind(target)) {
    case TargetKind::folder:
        refuse(target, "Is a directory");
    case TargetKind::socket:
        refuse(target, "not a regular file (a socket)");
    case TargetKind::block_device:
        refuse(target, "not a regular file (a block device)");
    case TargetKind::special:
        refuse(target, "not a regular file");
    case TargetKind::stream:
        return; // written straight into
    case TargetKind::regular:
        if (is_write_protected(target))
            refuse(target, target + " is write-protected");
        break;
    case TargetKind::missing:
        break;
    }
    // For "a/b/out.wav" with the folder "a/b/", parent_path() gives "a/b", the name asked about.
    // An empty folder counts as one that exists, so that no empty path is looked up.
    const std::string folder = folder_of(target);
    // Without its last separator, which would make a file there look missing.
    const TargetKind place =
        folder.empty() ? TargetKind::folder
                       : target_kind(std::filesystem::path(folder).parent_path().string());
    if (place != TargetKind::folder)
        refuse(target,
               place == TargetKind::missing ? "No such file or directory" : "Not a directory");
    // Asked for a file that exists as well as for a missing one, as both leave the switch by
    // break: a writable file in a folder that takes no new files is refused too.
    if (!can_create_in(folder))
        refuse(target, "Permission denied");
}

/// Refuses files beside the output that would land on it or on each other.
void check_sides(const std::string& output, std::initializer_list<const std::string*> sides) {
    // Each side is held against the output and then against the sides before it, so that a pair is
    // compared once: four sides make at most six pairs. The message names the later side as the
    // one that cannot be written.
    for (auto one = sides.begin(); one != sides.end(); ++one) {
        const std::string& side = **one;
        // An empty name is a file nobody asked for. Without this, two of them could pass for the
        // same file.
        if (side.empty())
            continue;
        if (output != "-" && same_file(side, output))
            throw RunError("cannot write " + side + ": it would write over the output");
        for (auto other = sides.begin(); other != one; ++other)
            if (!(*other)->empty() && same_file(side, **other))
                throw RunError("cannot write " + side + ": it would write over " + **other);
    }
}

/// The stems' folder, made if missing, and every stem in it.
void check_stems(const Request& request) {
    // Read without a check: the request must hold its streaming options by now.
    const StreamingOptions& options = *request.streaming;
    const std::string& folder = options.sides.stems;
    // The nearest folder that exists is where the missing ones are made.
    std::filesystem::path at = std::filesystem::absolute(folder).lexically_normal();
    // With only /data there, /data/a/b goes to /data/a and then to /data, where the walk ends. The
    // root has no relative path and is its own parent, so without the second condition a missing
    // root would loop forever.
    while (target_kind(at.string()) == TargetKind::missing && at.has_relative_path())
        at = at.parent_path();
    const TargetKind kind = target_kind(at.string());
    if (kind != TargetKind::folder)
        throw RunError(
            "cannot make the folder " + folder + " for the stems: " +
            (kind == TargetKind::missing ? "No such file or directory" : "Not a directory"));
    // Asked of the folder found by the walk: the stems' own folder if it exists, or else the one
    // in which the first missing folder has to be made.
    if (!can_create_in(at.string()))
        throw RunError("cannot make the stems in " + folder + ": Permission denied");
    // The folder is made as the set is put in place: a file of the set of
    // that name would fail there, after the others.
    for (const std::string* file :
         {&request.output, &options.sides.edit_list, &options.sides.report, &options.sides.noise,
          &options.sides.clean})
        if (!file->empty() && *file != "-" && same_file(*file, folder))
            refuse(*file, "it is the folder of the stems");
    // A stem's place can be checked only in a folder that exists. In one still to be made,
    // check_place() would refuse the stem for its missing folder.
    const bool exists = target_kind(folder) == TargetKind::folder;
    // The target the babble goes under is read as the inputs are.
    std::vector<std::string> inputs = request.inputs;
    if (!options.target.path.empty())
        inputs.push_back(options.target.path);
    // Stems are not compared with each other, since the number in each name already keeps them
    // apart.
    for (const std::string& stem : stem_paths(request)) {
        for (const std::string& input : inputs)
            if (same_file(stem, input))
                throw RunError(stem + " is the input " + input +
                               " itself; gorblet never writes over its input");
        if (request.output != "-" && same_file(stem, request.output))
            throw RunError("the stem " + stem + " would write over the output");
        for (const std::string* side : {&options.sides.edit_list, &options.sides.report,
                                        &options.sides.noise, &options.sides.clean})
            if (!side->empty() && *side != "-" && same_file(stem, *side))
                throw RunError("the stem " + stem + " would write over " + *side);
        if (exists)
            check_place(stem);
    }
}

} // namespace

// Throws a RunError at the first thing that stands in the way, so the order of the checks decides
// which message is seen: names first, then what the build can do, then each file's place, and last
// the files against each other.
void check_targets(const Request& request) {
    // A request without streaming options is checked as one with the default ones, so nothing
    // below has to ask whether they are there.
    const StreamingOptions options = request.streaming.value_or(StreamingOptions{});
    for (const std::string& input : request.inputs)
        check_name(input);
    for (const std::string* name :
         {&request.output, &options.target.path, &options.sides.stems, &options.scratch_folder})
        check_name(*name);
    // Takes in the full paths of the stems, which are put together from the folder and a number
    // and so were not among the names above.
    for (const std::string& file : files_written(request))
        check_name(file);
    const std::string& edit_list = options.sides.edit_list;
    // What the build cannot do is said before any work.
    if (options.level.lufs && !loudness_supported())
        throw RunError("this build of gorblet cannot measure loudness (it has no libebur128); "
                       "take --level instead");
    for (const std::string* audio : {&request.output, &options.sides.noise, &options.sides.clean}) {
        if (audio->empty())
            continue;
        // The stems have no turn here: stem_paths() gives them the extension of the output's
        // container, which is looked at in this loop.
        const Container container = container_of(*audio, options.container);
        // A container the build can write may still refuse the sample format. An empty string
        // means that neither objects.
        const std::string refused = container_written(container)
                                        ? container_refusal(container, options.format)
                                        : "this build of gorblet writes WAV files only";
        if (!refused.empty())
            throw RunError("cannot write " + (*audio == "-" ? "to standard output" : *audio) +
                           ": " + refused);
    }
    if (options.render.shifts_voices() && !pitch_shift_available())
        throw RunError("this build of gorblet cannot shift voices (it has no Rubber Band); "
                       "leave out " +
                       std::string(options.render.voices > 0 ? "--voices" : "--formants"));
    const std::string& report = options.sides.report;
    // A target the babble goes under is read as the inputs are, and never
    // written over either.
    std::vector<std::string> inputs = request.inputs;
    if (!options.target.path.empty())
        inputs.push_back(options.target.path);
    for (const std::string* target :
         {&request.output, &edit_list, &report, &options.sides.noise, &options.sides.clean}) {
        if (target->empty() || *target == "-")
            continue;
        // Only a target that has an identity is compared, so that one without any matches no
        // input. This comes before check_place(), so that a write-protected input named as a
        // target is still reported as the input.
        const auto existing = identity_of(*target);
        for (const std::string& input : inputs)
            if (existing && existing == identity_of(input))
                throw RunError(*target + " is the input " + input +
                               " itself; gorblet never writes over its input");
        check_place(*target);
    }
    if (request.output == "-") {
        // A shell's `>> in.wav` makes standard output the input itself.
        const auto out = standard_output_identity();
        for (const std::string& input : inputs)
            if (out && out == identity_of(input))
                throw RunError("standard output is the input " + input +
                               " itself; gorblet never writes over its input");
        if (!edit_list.empty() && out && out == identity_of(edit_list))
            throw RunError("the edit list " + edit_list +
                           " is standard output, where the audio goes");
        if (!report.empty() && report != "-" && out && out == identity_of(report))
            throw RunError("the report " + report + " is standard output, where the audio goes");
    } else if (!edit_list.empty() && same_file(edit_list, request.output)) {
        throw RunError("the edit list " + edit_list + " would write over the output");
    }
    if (report == "-" && request.output != "-") {
        // The report goes to standard output, which must not be a file of
        // the run.
        const auto out = standard_output_identity();
        for (const std::string& input : inputs)
            if (out && out == identity_of(input))
                throw RunError("standard output is the input " + input +
                               " itself; gorblet never writes over its input");
        // With the report on standard output, a shell's `> out.wav` naming the output's own file
        // would put the report's text and the audio into one file.
        for (const std::string* target : {&request.output, &edit_list})
            if (out && !target->empty() && out == identity_of(*target))
                throw RunError("the report would go to standard output, which is " + *target);
    } else if (!report.empty()) {
        if (request.output != "-" && same_file(report, request.output))
            throw RunError("the report " + report + " would write over the output");
        if (!edit_list.empty() && same_file(report, edit_list))
            throw RunError("the report " + report + " would write over the edit list");
    }
    // Brings in the noise and clean files, which the comparisons above leave out.
    check_sides(request.output, {&edit_list, &report, &options.sides.noise, &options.sides.clean});
    if (!options.sides.stems.empty())
        check_stems(request);
}

// Gathers the run's files into one set and puts them in place together at the end. `edit_list` and
// `report` may be null; the pointers in `sides` may not.
void commit_outputs(const Request& request, AudioSink& output, EditListWriter* edit_list,
                    AtomicFile* report, const std::vector<AudioSink*>& sides) {
    FileSet set;
    output.commit_with(set);
    for (AudioSink* side : sides)
        side->commit_with(set);
    if (edit_list)
        edit_list->commit_with(set);
    if (report) {
        // The report is a bare AtomicFile, finished here before it joins the set; the others join
        // through their own commit_with().
        report->finish();
        set.add(*report);
    }
    // Taken only once the files are gathered, and held until the function returns, so that it
    // covers the commit and little else. An output to standard output has no folder to lock and
    // leaves it empty.
    std::optional<OutputLock> lock;
    if (request.output != "-")
        lock.emplace(folder_of(request.output));
    set.commit();
}

// Lists real files only: standard output and sides not asked for are left out. The output comes
// first, then the sides, then the stems.
std::vector<std::string> files_written(const Request& request) {
    std::vector<std::string> files;
    if (request.output != "-")
        files.push_back(request.output);
    if (!request.streaming)
        return files;
    const StreamingOptions::Sides& sides = request.streaming->sides;
    for (const std::string* side : {&sides.edit_list, &sides.report, &sides.noise, &sides.clean})
        if (!side->empty() && *side != "-")
            files.push_back(*side);
    if (!sides.stems.empty())
        for (const std::string& stem : stem_paths(request))
            files.push_back(stem);
    return files;
}

std::vector<std::string> stem_paths(const Request& request) {
    const StreamingOptions& options = *request.streaming;
    // No number of talkers given means one for each input: three inputs make three stems.
    const int talkers = options.render.talkers > 0 ? options.render.talkers
                                                   : static_cast<int>(request.inputs.size());
    const std::string extension =
        container_extension(container_of(request.output, options.container));
    std::vector<std::string> paths;
    for (int k = 1; k <= talkers; ++k) {
        // Room for "talker_", ten digits, the dot and the closing null leaves 13 characters for
        // the extension; snprintf() would cut a longer one short.
        char name[32];
        // Padded so that names sort in the talkers' order: 12 talkers run from talker_01 to
        // talker_12, and 120 from talker_001 to talker_120.
        std::snprintf(name, sizeof name, "talker_%0*d.%s", talkers > 99 ? 3 : 2, k,
                      extension.c_str());
        paths.push_back((std::filesystem::path(options.sides.stems) / name).string());
    }
    return paths;
}

StemFolder::StemFolder(const std::string& path) {
    std::filesystem::path p = std::filesystem::absolute(path).lexically_normal();
    // A path ending in a separator has an empty last part. Left as it is, "stems/" and "stems"
    // would both be noted as folders made.
    if (!p.has_filename())
        p = p.parent_path();
    // Has to come before the folders are made, when it can still be told which ones are missing.
    // They are noted deepest first: with only /data there, /data/a/b and then /data/a.
    for (std::filesystem::path at = p;
         !at.empty() && target_kind(at.string()) == TargetKind::missing; at = at.parent_path()) {
        made.push_back(at.string());
        // The root is its own parent, and the walk would not end there by itself.
        if (at == at.parent_path())
            break;
    }
    std::error_code error;
    // Makes the missing parents too, and a folder that exists already is no error. The error code
    // is taken so that a failure is told as a RunError.
    std::filesystem::create_directories(p, error);
    if (error)
        throw RunError("cannot make the folder " + path + " for the stems: " + error.message());
}

StemFolder::~StemFolder() {
    // Only what this run made, and only while it is empty.
    std::error_code error;
    // Deepest first, so that a parent is empty by the time its turn comes. remove() does not
    // delete a folder with something in it, so one that holds stems stays; the error is dropped,
    // as a destructor must not throw.
    for (const std::string& folder : made)
        std::filesystem::remove(folder, error);
}

} // namespace gorblet::run
