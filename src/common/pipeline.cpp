#include "common/pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <malloc.h>
#include <sched.h>
#include <string>

namespace common {

namespace {
// Beyond this many workers threads only wait on each other and the disk.
constexpr unsigned kMaxWorkers = 256;

unsigned chosenWorkers() {
    if (const char* env = std::getenv("BRAMBLE_THREADS"); env && *env) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(env, &end, 10);
        if (end && *end == '\0' && n >= 1) return unsigned(std::min<unsigned long>(n, kMaxWorkers));
    }
    return 0;
}
} // namespace

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned extractionWorkers() {
    if (const unsigned n = chosenWorkers()) return n;
    return std::clamp(usableCores(), 1u, kMaxWorkers);
}

bool workersChosen() { return chosenWorkers() != 0; }

void returnLargeBuffersWhenFreed() {
    // Fixed thresholds also end glibc's raising of them. Below 2 MiB blocks stay in the arenas
    // (pieces of 1 MiB are reused, not faulted in again), and an arena keeps up to 4 MiB free.
    ::mallopt(M_MMAP_THRESHOLD, 2 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

OrderedPipeline::OrderedPipeline(Interaction* ui, unsigned workers, std::uint64_t memoryBytes)
    : ui_(ui), budget_(memoryBytes) {
    const bool byTheWork = workers == 0 && !workersChosen();
    maxWorkers_ = workers == 0 ? extractionWorkers() : workers;
    byTheWork_ = byTheWork;
    if (!byTheWork) startWorkers(maxWorkers_);
}

void OrderedPipeline::startWorkers(unsigned count) {
    if (maxWorkers_ <= 1) return;
    count = std::min(count, maxWorkers_);
    if (threads_.empty()) threads_.reserve(maxWorkers_);
    while (threads_.size() < count) threads_.emplace_back([this] { workerLoop(); });
}

void OrderedPipeline::noteWork(std::uint64_t bytes, std::size_t entries) {
    if (!byTheWork_ || maxWorkers_ <= 1 || threads_.size() >= maxWorkers_) return;
    workBytes_ += bytes;
    workEntries_ += entries;
    if (workBytes_ <= kInlineWorkBytes && workEntries_ <= kInlineWorkEntries) return;
    // Past a small run, one worker more for each small run's worth of work: a short run does not
    // pay for every core (nor its threads for each other's locks in the file system).
    const std::uint64_t wanted = workEntries_ / kInlineWorkEntries + workBytes_ / kInlineWorkBytes + 1;
    startWorkers(unsigned(std::min<std::uint64_t>(wanted, maxWorkers_)));
}

bool OrderedPipeline::cancelRequested() const {
    if (!watchCancel_) return false;
    if (cancelled_.load(std::memory_order_relaxed)) return true;
    if (ui_ && std::this_thread::get_id() == owner_ && ui_->cancelRequested())
        cancelled_.store(true, std::memory_order_relaxed);
    return cancelled_.load(std::memory_order_relaxed);
}

OrderedPipeline::~OrderedPipeline() {
    // Finishes still pending are dropped here, not run; a caller that wants them must call drain
    // first.
    stop();
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a worker that has just tested its wait condition cannot miss the
        // wake-up.
        quit_ = true;
    }
    workAvailable_.notify_all();
    for (auto& t : threads_) t.join();
}

void OrderedPipeline::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        workAvailable_.wait(lock, [&] {
            return quit_ || waiting_ > 0;
        });
        if (quit_) return;
        auto job = nextJob();
        job->started = true;
        --waiting_;
        lock.unlock();
        Finish finish;
        std::exception_ptr error;
        try {
            finish = job->work();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        job->work = nullptr;
        job->finish = std::move(finish);
        job->error = error;
        job->done = true;
        // The queue holds the job now: it is destroyed on the calling thread, in the order stop() wants.
        job.reset();
        jobDone_.notify_all();
    }
}

std::shared_ptr<OrderedPipeline::Job> OrderedPipeline::nextJob() const {
    // One look at the running jobs' lanes (there are at most as many as workers), then one at
    // the waiting jobs: the queue is walked under the lock every workers share.
    std::vector<std::size_t> busy;
    for (const auto& job : queue_)
        if (job->started && !job->done && job->lane != 0) busy.push_back(job->lane);
    std::shared_ptr<Job> first;
    for (const auto& job : queue_) {
        if (job->started) continue;
        if (!first) first = job;
        if (job->lane == 0 || std::find(busy.begin(), busy.end(), job->lane) == busy.end()) return job;
    }
    return first;
}

bool OrderedPipeline::finishFront(bool wait) {
    std::shared_ptr<Job> job;
    {
        std::unique_lock lock(mutex_);
        if (queue_.empty()) return false;
        if (wait) {
            // The window keeps breathing while a worker is busy with a long entry.
            while (!queue_.front()->done) {
                if (jobDone_.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout && ui_) {
                    lock.unlock();
                    ui_->processEvents();
                    cancelRequested(); // the workers see the user's stop and end their entries early
                    lock.lock();
                }
            }
        } else if (!queue_.front()->done) {
            return false;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
    }
    inFlight_ -= job->cost;
    if (cancelRequested()) {
        // The user's stop: this job and those after it are undone, not placed.
        stop();
        return true;
    }
    if (job->error) {
        stop();
        std::rethrow_exception(job->error);
    }
    if (job->finish && !job->finish()) stop();
    return true;
}

bool OrderedPipeline::submit(std::uint64_t costBytes, Work work, std::size_t lane) {
    if (!stopped_ && cancelRequested()) stop();
    if (stopped_) return false;
    if (threads_.empty()) {
        Finish finish = work();
        // A job stopped by the user's Cancel is dropped with its finish, which undoes what it made.
        if (cancelRequested()) stopped_ = true;
        else if (finish && !finish()) stopped_ = true;
        return !stopped_;
    }
    while (finishFront(false) && !stopped_) {
    }
    // Bounded: the budget in bytes, and a short queue so that finishes do not lag far behind.
    const std::size_t maxQueued = threads_.size() * 4;
    for (;;) {
        if (stopped_) return false;
        std::size_t queued = 0;
        {
            std::lock_guard lock(mutex_);
            queued = queue_.size();
        }
        if (queued == 0 || (inFlight_ + costBytes <= budget_ && queued < maxQueued)) break;
        finishFront(true);
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->cost = costBytes;
    job->lane = lane;
    inFlight_ += costBytes;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        ++waiting_;
    }
    workAvailable_.notify_one();
    return true;
}

bool OrderedPipeline::drain() {
    if (!stopped_ && cancelRequested()) stop();
    while (!stopped_ && finishFront(true)) {
    }
    return !stopped_;
}

void OrderedPipeline::stop() {
    stopped_ = true;
    // Jobs not started are dropped; running ones are waited for, then their results destroyed
    // (which undoes their temporaries) outside the lock.
    std::deque<std::shared_ptr<Job>> dropped;
    {
        std::unique_lock lock(mutex_);
        for (auto& job : queue_)
            if (!job->started) {
                job->work = nullptr;
                job->started = job->done = true;
            }
        waiting_ = 0;
        jobDone_.wait(lock, [&] { return std::all_of(queue_.begin(), queue_.end(), [](const auto& j) { return !j->started || j->done; }); });
        dropped.swap(queue_);
    }
    inFlight_ = 0;
    // The last first: a later job may have put its file in a folder an earlier one made.
    while (!dropped.empty()) dropped.pop_back();
}

namespace {

// Brings both separator styles to one spelling and drops empty and "." parts: "docs\.\a.txt" and
// "docs//a.txt" both become "docs/a.txt". Letter case and ".." are kept as they are.
std::string pathKey(std::string_view relative) {
    std::string key, part;
    auto flush = [&] {
        if (!part.empty() && part != ".") key += (key.empty() ? "" : "/") + part;
        part.clear();
    };
    for (char c : relative) {
        if (c == '/' || c == '\\') flush();
        else part += c;
    }
    flush();
    return key;
}

void bump(std::map<std::string, int>& counts, const std::string& key, int by) {
    // Entries vanish at zero because conflicts tests only whether a key is present, not its count.
    if ((counts[key] += by) <= 0) counts.erase(key);
}

} // namespace

// With the file "docs/a.txt" in flight, "docs" conflicts as a file but not as a folder,
// "docs/a.txt/x" conflicts through its prefix, and "docs/b.txt" is free.
bool PathsInFlight::conflicts(std::string_view relative, bool folder) const {
    const std::string key = pathKey(relative);
    if (files_.count(key) || (!folder && folders_.count(key))) return true;
    for (auto slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
        if (files_.count(key.substr(0, slash))) return true;
    return false;
}

// Each parent folder is counted once per entry, so "docs" stays until its last entry is removed. A
// remove must repeat the path and folder flag of its add, or the counts no longer match.
void PathsInFlight::change(std::string_view relative, int by, bool folder) {
    const std::string key = pathKey(relative);
    bump(folder ? folders_ : files_, key, by);
    for (auto slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
        bump(folders_, key.substr(0, slash), by);
}

namespace {
// A recorded call that hands one text to the real interaction.
DeferredInteraction::Step textStep(void (Interaction::*call)(std::string_view), std::string_view text) {
    // The text is copied because the caller's view may be gone by the time the step is replayed.
    return [call, t = std::string(text)](Interaction& ui) {
        (ui.*call)(t);
        return true;
    };
}
} // namespace

void DeferredInteraction::showMessage(MessageKind kind, std::string_view title, std::string_view text) {
    record([kind, t = std::string(title), x = std::string(text)](Interaction& ui) {
        ui.showMessage(kind, t, x);
        return true;
    });
}

void DeferredInteraction::busyShow(std::string_view caption) { record(textStep(&Interaction::busyShow, caption)); }
void DeferredInteraction::busyFile(std::string_view fileLine) { record(textStep(&Interaction::busyFile, fileLine)); }
void DeferredInteraction::busyStatus(std::string_view status) { record(textStep(&Interaction::busyStatus, status)); }
void DeferredInteraction::busyMaximum(std::uint64_t maximum) {
    record([maximum](Interaction& ui) {
        ui.busyMaximum(maximum);
        return true;
    });
}
bool DeferredInteraction::busyProgress(std::uint64_t value) {
    // The step keeps a pointer to this object, so it must be replayed by the same object at the
    // same address. A refusal ends the replay at this step.
    record([this, value](Interaction& ui) {
        if (!ui.busyProgress(value)) cancelled_ = true;
        return !cancelled_;
    });
    return true;
}
void DeferredInteraction::busyHide() {
    record([](Interaction& ui) {
        ui.busyHide();
        return true;
    });
}

} // namespace common
