#include "app/batch.h"
#include "app/batch_files.h"

#include "app/cli.h"
#include "app/csv.h"
#include "app/progress.h"
#include "app/terminal.h"
#include "audio/escape.h"
#include "io/FileError.h"
#include "io/Files.h"
#include "run/MaterialCache.h"
#include "run/Report.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>

namespace gorblet::app {

using namespace gorblet::audio;

using namespace gorblet::io;
using namespace gorblet::run;

namespace {

/// The whole of the file at `path`. Throws FileError.
std::string contents(const std::string& path) {
    const InputFile file(path);
    std::string text(file.size(), '\0');
    text.resize(file.read_at(0, text.data(), text.size()));
    return text;
}

/// What the rows tell, on standard error, one line at a time and in the
/// rows' order; the bar over the rows below.
class Batch {
public:
    /// The rows' reports go to `report_lines` when it is given.
    Batch(std::string csv_name, bool quiet, std::vector<Job>& rows,
          const std::function<void(const RowOutcome&)>& listener, std::string* report_lines)
        : name(std::move(csv_name)), jobs(rows), report(listener), lines(report_lines),
          bar(std::cerr, !quiet && is_terminal(stderr), terminal_columns, "rows") {
        bar.began(Phase::assemble);
    }

    /// A warning of row `job`, once for the batch however many rows have it.
    void warn(const Job& job, const std::string& text) {
        const std::lock_guard guard(lock);
        if (warned.insert(text).second)
            bar.line("gorblet: " + where(job) + "warning: " + printable(text));
    }

    /// Row `job` is over: what is over in row order is told.
    void over(Job& job) {
        const std::lock_guard guard(lock);
        job.over = true;
        ++finished;
        while (told < jobs.size() && jobs[told].over)
            tell(jobs[told++]);
        bar.progress(Phase::assemble, static_cast<std::int64_t>(finished),
                     static_cast<std::int64_t>(jobs.size()));
    }

    /// The counts of the rows, last.
    void summary(bool quiet) {
        bar.ended(Phase::assemble);
        std::size_t counts[3] = {0, 0, 0};
        for (const Job& job : jobs)
            ++counts[static_cast<int>(job.state)];
        if (quiet && counts[2] == 0)
            return;
        std::cerr << "gorblet: " << counts[0] << (counts[0] == 1 ? " row" : " rows") << " written, "
                  << counts[1] << " skipped, " << counts[2] << " failed\n";
    }

private:
    std::string where(const Job& job) const {
        return printable(name) + ":" + std::to_string(job.line) + ": ";
    }

    void tell(const Job& job) {
        if (job.state == RowOutcome::State::failed)
            bar.line("gorblet: " + where(job) + printable(job.error));
        else if (job.result && job.stats)
            bar.line("gorblet: " + where(job) + stats_text(*job.result));
        if (lines != nullptr) {
            if (job.result) {
                *lines += report_json(job.options->request, *job.result) + "\n";
            } else if (job.state == RowOutcome::State::skipped) {
                const Request& request = job.options->request;
                const std::optional<std::uint64_t> frames = frames_of(request);
                *lines += "{\"row\":" + std::to_string(job.row) +
                          ",\"line\":" + std::to_string(job.line) +
                          ",\"skipped\":" + json_string(request.output) + ",\"frames\":" +
                          (frames ? std::to_string(*frames) : std::string("null")) + "}\n";
            } else if (job.state == RowOutcome::State::failed) {
                *lines += "{\"row\":" + std::to_string(job.row) +
                          ",\"line\":" + std::to_string(job.line) +
                          ",\"error\":" + json_string(job.error) + "}\n";
            }
        }
        if (report) {
            RowOutcome outcome{job.row, job.line, job.state, job.error,
                               nullptr, nullptr,  job.result};
            if (job.options) {
                outcome.options = &*job.options;
                outcome.request = &job.options->request;
            }
            report(outcome);
        }
    }

    const std::string name;
    std::vector<Job>& jobs;
    const std::function<void(const RowOutcome&)>& report;
    std::string* lines;
    std::mutex lock;
    ProgressObserver bar;
    std::set<std::string> warned;
    std::size_t told = 0;
    std::size_t finished = 0;
};

/// A row's run as the batch hears it: its warnings, nothing of its progress.
class RowObserver : public Observer {
public:
    RowObserver(Batch& b, const Job& j) : batch(b), job(j) {}
    void warning(const std::string& text) override { batch.warn(job, text); }
    void scanned(const Result& inputs) override {
        for (const std::string& line : material_warnings(job.options->request, inputs))
            batch.warn(job, line);
    }

private:
    Batch& batch;
    const Job& job;
};

void run_job(Job& job, gorblet::run::MaterialCache& cache, Batch& batch) {
    const Request& request = job.options->request;
    RowObserver observer(batch, job);
    try {
        job.error = make_folders(request);
        if (!job.error.empty()) {
            cache.done(request);
            batch.over(job);
            return;
        }
        job.result = gorblet::run::run(request, observer, cache);
        job.state = RowOutcome::State::written;
    } catch (const std::bad_alloc&) {
        job.error = "out of memory";
    } catch (const std::exception& e) {
        job.error = e.what();
    }
    cache.done(request);
    batch.over(job);
}

/// The rows of `records` (the header first) that `options` take, each
/// parsed, or failed with its reason.
std::vector<Job> jobs_of(const std::vector<std::string>& args, const Options& options,
                         const std::vector<CsvRecord>& records, std::uint32_t seed,
                         const std::string& folder) {
    const std::vector<std::string>& header = records.front().fields;
    const auto seed_column = std::find_if(header.begin(), header.end(),
                                          [](const std::string& c) { return c == "seed"; });
    const Shard shard = options.shard;
    // Never moved once made: a row's report is made from its options.
    std::vector<Job> jobs;
    jobs.reserve(records.size());
    for (std::size_t n = 1; n < records.size(); ++n) {
        if ((n - 1) % shard.count != shard.index - 1)
            continue;
        const CsvRecord& record = records[n];
        Job& job = jobs.emplace_back();
        job.row = n;
        job.line = record.line;
        job.over = true;
        if (record.fields.size() != header.size()) {
            job.error = std::to_string(record.fields.size()) + " fields where the header has " +
                        std::to_string(header.size());
            continue;
        }
        std::vector<Setting> settings;
        for (std::size_t c = 0; c < header.size(); ++c)
            settings.push_back({header[c], record.fields[c]});
        const auto nul = std::find_if(settings.begin(), settings.end(), [](const Setting& cell) {
            return cell.text.find('\0') != std::string::npos;
        });
        if (nul != settings.end()) {
            job.error = "column " + nul->column + " holds a NUL byte, which no setting or name may";
            continue;
        }
        Options row;
        try {
            row = parse_row(args, settings, folder);
        } catch (const UsageError& e) {
            job.error = e.what();
            continue;
        }
        const bool own_seed =
            seed_column != header.end() &&
            !record.fields[static_cast<std::size_t>(seed_column - header.begin())].empty();
        job.stats = row.request.measure_output;
        // Where its report is made from: its place for the whole batch.
        job.options = std::move(row);
        Request& request =
            finish_request(*job.options, own_seed ? *job.options->seed : row_seed(seed, n));
        // The command line's report is the batch's, a line per row; a row's
        // own report goes where its cell says.
        if (!request.streaming->sides.report.empty() &&
            request.streaming->sides.report == options.request.streaming->sides.report)
            request.streaming->sides.report.clear();
        if (request.output == "-" || request.streaming->sides.report == "-") {
            job.error = "a row of a batch cannot write to standard output";
            continue;
        }
        // Rows side by side each take one thread; a row alone takes them all.
        if (options.jobs != 1)
            request.streaming->render.threads = 1;
        job.over = false;
    }
    refuse_crossings(jobs, options.batch, options.request.streaming->sides.report);
    for (Job& job : jobs) {
        if (!job.error.empty()) {
            job.over = true;
        } else if (!job.over && options.skip_existing && finished(job.options->request)) {
            job.state = RowOutcome::State::skipped;
            job.over = true;
        }
    }
    return jobs;
}

/// The batch's stop on the threads of its rows: set once any row heard an
/// interrupt (a Python caller's Ctrl-C, heard on the caller's thread alone),
/// it stops the rows under way at their next block, so that none of them
/// is put in place.
thread_local const std::atomic<bool>* batch_stopping = nullptr;

void hear_batch_stop() {
    if (batch_stopping != nullptr && batch_stopping->load())
        throw Interrupted{};
}

void report_line(const std::string& message) {
    std::cerr << "gorblet: " << printable(message) << '\n';
}

} // namespace

std::uint32_t row_seed(std::uint32_t batch_seed, std::size_t row) {
    return batch_seed + static_cast<std::uint32_t>(row);
}

int run_batch(const std::vector<std::string>& args, const Options& options,
              const std::function<void(const RowOutcome&)>& report) {
    std::vector<CsvRecord> records;
    try {
        records = read_csv(contents(options.batch));
    } catch (const CsvError& e) {
        report_line(options.batch + ":" + std::to_string(e.line()) + ": " + e.what());
        std::cerr << "Try 'gorblet --help'.\n";
        return 2;
    } catch (const std::exception& e) {
        report_line(e.what());
        return 1;
    }
    try {
        if (records.empty())
            throw UsageError("no header naming the columns");
        // A column names its option with - or _ alike: lead_in and lead-in
        // are one column given twice.
        std::map<std::string, std::string> seen;
        for (const std::string& column : records.front().fields) {
            std::string name = column;
            std::replace(name.begin(), name.end(), '-', '_');
            const auto [at, fresh] = seen.emplace(name, column);
            if (!fresh)
                throw UsageError(at->second == column ? "column " + column + " is named twice"
                                                      : "columns " + at->second + " and " + column +
                                                            " name the same option");
        }
        check_columns(records.front().fields);
    } catch (const UsageError& e) {
        report_line(options.batch + ":1: " + e.what());
        std::cerr << "Try 'gorblet --help'.\n";
        return 2;
    }

    const std::uint32_t seed = options.seed.value_or(clock_seed());
    if (!options.seed && !options.quiet)
        std::cerr << "gorblet: seed " << seed << '\n';
    std::vector<Job> jobs = jobs_of(args, options, records, seed, folder_of(options.batch));
    if (const std::string why = report_refusal(options, jobs); !why.empty()) {
        report_line(why);
        return 1;
    }

    gorblet::run::MaterialCache cache;
    std::vector<Job*> runnable;
    for (Job& job : jobs)
        if (!job.over) {
            runnable.push_back(&job);
            cache.expect(job.options->request);
        }
    // --report on the command line: the batch's, a JSON line per row, put
    // in place once the batch is over.
    const std::string& report_target = options.request.streaming->sides.report;
    std::string report_lines;
    Batch batch(options.batch, options.quiet, jobs, report,
                report_target.empty() ? nullptr : &report_lines);
    // What is over before any row runs (rows refused, rows skipped) is told
    // first.
    for (Job& job : jobs)
        if (job.over) {
            job.over = false;
            batch.over(job);
        }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>(
        runnable.size(), options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : cores);
    std::atomic<std::size_t> next{0};
    // A row stopped by its thread's interrupt check (a Python caller's
    // Ctrl-C) stops the batch and the rows under way.
    std::atomic<bool> stopping{false};
    const auto stop = [&] {
        stopping = true;
        next = runnable.size();
    };
    const auto work = [&] {
        try {
            for (std::size_t i; (i = next++) < runnable.size();)
                run_job(*runnable[i], cache, batch);
        } catch (const Interrupted&) {
            stop();
        }
    };
    std::mutex lock;
    std::condition_variable ended;
    std::size_t running = workers > 0 ? workers - 1 : 0;
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w)
        threads.emplace_back([&] {
            batch_stopping = &stopping;
            set_interrupt_check(hear_batch_stop);
            work();
            const std::lock_guard guard(lock);
            --running;
            ended.notify_one();
        });
    work();
    // The caller's thread, which alone hears the interrupts, keeps listening
    // while the last rows end on the others.
    for (;;) {
        {
            std::unique_lock guard(lock);
            if (ended.wait_for(guard, std::chrono::milliseconds(20), [&] { return running == 0; }))
                break;
        }
        try {
            check_interrupt();
        } catch (const Interrupted&) {
            stop();
        }
    }
    for (std::thread& t : threads)
        t.join();
    if (stopping)
        throw Interrupted{};
    batch.summary(options.quiet);
    if (!report_target.empty()) {
        try {
            if (report_target == "-") {
                write_standard_output(report_lines.data(), report_lines.size());
            } else {
                AtomicFile file(report_target, {});
                file.write(report_lines.data(), report_lines.size());
                file.commit();
            }
        } catch (const std::exception& e) {
            report_line(e.what());
            return 1;
        }
    }
    for (const Job& job : jobs)
        if (job.state == RowOutcome::State::failed)
            return 1;
    return 0;
}

} // namespace gorblet::app
