#pragma once
// The extraction pipeline: entries are decoded and written by a small pool of workers while
// everything the user sees happens on the calling thread, in archive order.
//
//     common::OrderedPipeline pipeline(ui);
//     for (entry : entries)
//         if (!pipeline.submit(cost, [=] { /* decode into a temporary */ return [=] { /* place, report */ return true; }; }))
//             break;                                   // a step said stop
//     pipeline.drain();
//
// A job's second step (its "finish") runs on the calling thread after every earlier job's finish;
// a finish that returns false stops the run: later jobs are dropped, their finishes never run
// (they are destroyed, which must undo what their first step made). With one worker each job runs
// whole inside `submit`, which is exactly the sequential order.
#include "common/interaction.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <mutex>
#include <thread>
#include <vector>

namespace common {

/// The cores this process may run on: under `taskset` or a container's limit, not the machine's.
unsigned usableCores();

/// Workers for extraction: `BRAMBLE_THREADS` when set (1 = one at a time), else as many as cores.
unsigned extractionWorkers();
/// True when `BRAMBLE_THREADS` names the worker count: they start with the run, whatever its size.
bool workersChosen();

/// A run by the work (`OrderedPipeline` with 0 workers) stays on the calling thread until the
/// work noted passes one of these: starting workers costs more than a small run.
inline constexpr std::uint64_t kInlineWorkBytes = std::uint64_t(8) << 20;
inline constexpr std::size_t kInlineWorkEntries = 256;

/// Called first in main: buffers of 2 MiB and more go back to the system when freed. Otherwise
/// glibc raises its threshold after the first such free and each worker's arena keeps what its
/// jobs freed, which nearly doubles the peak of a run on many workers.
void returnLargeBuffersWhenFreed();

/// Memory the jobs in flight may claim beyond the one running alone.
inline constexpr std::uint64_t kPipelineMemoryBytes = std::uint64_t(64) << 20;

class OrderedPipeline {
public:
    using Finish = std::function<bool()>;
    using Work = std::function<Finish()>;

    /// `ui` only gets `processEvents` calls while the calling thread waits for a worker.
    /// `workers` 0: by the work, once `noteWork` has seen more than a small run, one worker more
    /// for each small run's worth of work up to `extractionWorkers()` (all at once when
    /// `workersChosen()`); else that many, started now.
    explicit OrderedPipeline(Interaction* ui = nullptr, unsigned workers = 0,
                             std::uint64_t memoryBytes = kPipelineMemoryBytes);
    ~OrderedPipeline();
    OrderedPipeline(const OrderedPipeline&) = delete;
    OrderedPipeline& operator=(const OrderedPipeline&) = delete;

    /// Queues a job that holds about `costBytes` of memory until its finish has run; finishes of
    /// earlier jobs that are ready run first. Waits while the jobs in flight hold more than the
    /// budget (a job alone is always let through). False once stopped; the job is then dropped.
    /// Jobs of one `lane` (not 0; for example the folder they write into) are not run at once
    /// while a job of another lane is waiting.
    bool submit(std::uint64_t costBytes, Work work, std::size_t lane = 0);
    /// Runs every pending finish; false when the run was stopped.
    bool drain();
    bool stopped() const { return stopped_; }
    /// Workers are running: jobs from now on may run side by side.
    bool parallel() const { return !threads_.empty(); }
    /// Workers are running or may start later in the run.
    bool mayRunParallel() const { return maxWorkers_ > 1; }
    /// The work the caller is about to submit (bytes to decode or write, entries); workers start
    /// once the run is no longer small.
    void noteWork(std::uint64_t bytes, std::size_t entries = 1);
    /// From now on the user's stop (the busy window's "Cancel") stops the run: at its next step
    /// the jobs in flight are undone, never finished. Without it a run stops only when a finish
    /// says so.
    void stopAtCancel() { watchCancel_ = true; }
    /// With `stopAtCancel`, true once the user asked to stop: on the calling thread it asks `ui`,
    /// on a worker it reads what the calling thread saw, so a long job may end early.
    bool cancelRequested() const;
    /// On the calling thread, lets `ui` handle its events (a job run there, between its chunks).
    void breathe() const {
        if (ui_ && std::this_thread::get_id() == owner_) ui_->processEvents();
    }
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

private:
    struct Job {
        Work work;
        Finish finish;
        std::uint64_t cost = 0;
        std::size_t lane = 0;
        bool started = false, done = false;
        std::exception_ptr error;
    };

    void workerLoop();
    /// The next job a worker takes (mutex held): the first not started, unless a job of its lane
    /// is running and a later one is of another lane.
    std::shared_ptr<Job> nextJob() const;
    /// Runs the finish of the front job when it is done (or waits for it when `wait`); false when
    /// there was nothing to run.
    bool finishFront(bool wait);
    void stop();
    /// Starts workers until there are `count` (at most the run's).
    void startWorkers(unsigned count);

    Interaction* ui_;
    unsigned maxWorkers_ = 1;
    bool byTheWork_ = false;
    std::uint64_t workBytes_ = 0;
    std::size_t workEntries_ = 0;
    std::uint64_t budget_;
    std::uint64_t inFlight_ = 0; // touched on the calling thread only
    bool stopped_ = false;       // touched on the calling thread only
    mutable std::atomic<bool> cancelled_{false};
    bool watchCancel_ = false;
    std::thread::id owner_ = std::this_thread::get_id();
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable workAvailable_, jobDone_;
    std::deque<std::shared_ptr<Job>> queue_; // in submission order; front = next to finish
    std::size_t waiting_ = 0;                // jobs in it not started yet
    bool quit_ = false;
};

/// Entry paths of jobs in flight and the folders they go through ("/" or "\" between parts), so
/// that an entry whose place depends on one of them waits for it.
class PathsInFlight {
public:
    /// True when `relative` is one of them, one of their folders, or lies below one of them. A
    /// `folder` (a folder entry, made the same way whoever comes first) only conflicts with files.
    bool conflicts(std::string_view relative, bool folder = false) const;
    void add(std::string_view relative, bool folder = false) { change(relative, +1, folder); }
    void remove(std::string_view relative, bool folder = false) { change(relative, -1, folder); }

private:
    void change(std::string_view relative, int by, bool folder);
    std::map<std::string, int> files_, folders_;
};

/// Stands in for the user's interaction inside a worker: messages are kept, in order, with any
/// other step the job records, and shown on the calling thread by `replay`. Nothing asks here:
/// jobs that need an answer run in their finish instead (questions answer No / cancelled).
class DeferredInteraction final : public Interaction {
public:
    /// One recorded step, run on the calling thread; false skips the job's remaining steps.
    using Step = std::function<bool(Interaction&)>;

    void record(Step step) { steps_.push_back(std::move(step)); }
    /// Runs the recorded steps in order against the real interaction; false when the user asked
    /// to stop in the busy window meanwhile.
    bool replay(Interaction& ui) {
        for (auto& step : steps_)
            if (!step(ui)) break;
        steps_.clear();
        return !cancelled_;
    }

    void showMessage(MessageKind kind, std::string_view title, std::string_view text) override;
    Answer ask(MessageKind, std::string_view, std::string_view, Buttons) override { return Answer::Cancel; }
    std::string askPassword(std::string_view, std::string_view) override { return {}; }
    std::optional<std::string> askText(std::string_view, std::string_view, std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path&, std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> chooseFile(std::string_view, std::string_view, bool) override {
        return std::nullopt;
    }
    void busyShow(std::string_view caption) override;
    void busyFile(std::string_view fileLine) override;
    void busyStatus(std::string_view status) override;
    void busyMaximum(std::uint64_t maximum) override;
    /// Recorded; the worker goes on (a stop asked on the calling thread stops the run there).
    bool busyProgress(std::uint64_t value) override;
    void busyHide() override;

private:
    std::vector<Step> steps_;
    bool cancelled_ = false; // set during replay

};

} // namespace common
