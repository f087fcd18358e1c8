// The extraction pipeline: finishes in submission order on the calling thread, a stop that drops
// exactly the later jobs, one worker = strictly one job after the other, bounded memory.
#include "common/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <thread>

namespace {

using common::OrderedPipeline;

/// Counts the results of jobs destroyed without their finish having run.
struct DropCounter {
    // A result may be destroyed on a worker as well as on the calling thread, so the count is
    // atomic. It lives in the test and must outlive the pipeline.
    std::atomic<int>* dropped;
    bool ran = false;
    ~DropCounter() {
        if (!ran) ++*dropped;
    }
};

} // namespace

TEST(Pipeline, FinishesRunInOrderOnTheCallingThread) {
    for (unsigned workers : {1u, 2u, 5u}) {
        SCOPED_TRACE(workers);
        OrderedPipeline pipeline(nullptr, workers);
        const auto caller = std::this_thread::get_id();
        std::vector<int> seen;
        for (int i = 0; i < 60; ++i) {
            // The sleeps run backwards in groups of seven: job 4 waits 56 % 7 * 300 = 0
            // microseconds, job 5 waits 55 % 7 * 300 = 1800, job 6 waits 1500. With several
            // workers job 11 (0) can thus end before job 5, which puts the ordering to work.
            ASSERT_TRUE(pipeline.submit(1, [&, i]() -> OrderedPipeline::Finish {
                // Later jobs often end first.
                std::this_thread::sleep_for(std::chrono::microseconds((60 - i) % 7 * 300));
                // The finish runs after the loop has moved on, so it takes i by value. The vector
                // needs no lock, because finishes run on the calling thread, which is checked here
                // too.
                return [&, i] {
                    EXPECT_EQ(std::this_thread::get_id(), caller);
                    seen.push_back(i);
                    return true;
                };
            }));
        }
        // Finishes not yet run during the submits run here, so seen is complete only after this
        // call. True means that no finish asked for a stop.
        EXPECT_TRUE(pipeline.drain());
        ASSERT_EQ(seen.size(), 60u);
        for (int i = 0; i < 60; ++i) EXPECT_EQ(seen[std::size_t(i)], i);
    }
}

TEST(Pipeline, AStopDropsEveryLaterJobAndItsResult) {
    for (unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(workers);
        std::atomic<int> dropped{0};
        std::vector<int> seen;
        int refused = -1;
        {
            // The inner scope destroys the pipeline, and with it results it still holds, before
            // the counters are read. What the jobs refer to is declared outside, so it outlives
            // them.
            OrderedPipeline pipeline(nullptr, workers);
            for (int i = 0; i < 40; ++i) {
                const bool accepted = pipeline.submit(1, [&, i]() -> OrderedPipeline::Finish {
                    // Copies of the finish share this one object, so a result is counted once,
                    // when the last copy goes, however often the closure was copied.
                    auto guard = std::shared_ptr<DropCounter>(new DropCounter{&dropped});
                    return [&, i, guard] {
                        guard->ran = true;
                        seen.push_back(i);
                        // False from a finish is the stop. Finishes 0 to 10 have run by then,
                        // which makes the 11 entries expected below.
                        return i != 10;
                    };
                });
                if (!accepted) {
                    refused = i;
                    break;
                }
            }
            EXPECT_FALSE(pipeline.drain());
            EXPECT_TRUE(pipeline.stopped());
        }
        ASSERT_EQ(seen.size(), 11u);
        EXPECT_EQ(seen.back(), 10);
        // Finish 10 cannot run before job 10 was submitted, so no earlier submit may be refused. A
        // refusal must come within the 40 jobs as well, since refused would otherwise still be -1.
        EXPECT_GE(refused, 10);
        // With one worker each finish runs before the next job starts, so no result is waiting
        // when the stop comes. With three the number depends on timing and is not checked.
        if (workers == 1) {
            EXPECT_EQ(dropped.load(), 0);
        }
    }
}

TEST(Pipeline, OneWorkerRunsEachJobWholeBeforeTheNext) {
    OrderedPipeline pipeline(nullptr, 1);
    EXPECT_FALSE(pipeline.parallel());
    std::vector<std::string> steps;
    for (int i = 0; i < 3; ++i)
        pipeline.submit(0, [&, i]() -> OrderedPipeline::Finish {
            // Work and finish write to the same vector without a lock, which holds because with
            // one worker both run on the calling thread.
            steps.push_back("work" + std::to_string(i));
            return [&, i] {
                steps.push_back("finish" + std::to_string(i));
                return true;
            };
        });
    // There is no drain before this check: each submit must have run both the job and its finish
    // before it returned.
    EXPECT_EQ(steps, (std::vector<std::string>{"work0", "finish0", "work1", "finish1", "work2", "finish2"}));
}

TEST(Pipeline, MemoryInFlightStaysWithinTheBudgetPlusOneJob) {
    // Three jobs cost 90 and fit the budget of 100; a fourth would make 120 and has to wait,
    // although eight workers are there.
    constexpr std::uint64_t kBudget = 100, kCost = 30;
    OrderedPipeline pipeline(nullptr, 8, kBudget);
    std::atomic<std::uint64_t> held{0}, peak{0};
    for (int i = 0; i < 50; ++i) {
        pipeline.submit(kCost, [&]() -> OrderedPipeline::Finish {
            const std::uint64_t now = held += kCost;
            // Raises peak to now if now is larger. A failed exchange loads the current peak into p
            // and the test runs again: with now 60 and p 30, if another worker has stored 90
            // meanwhile, p becomes 90 and the loop ends without lowering it.
            for (std::uint64_t p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return [&] {
                // The cost is given back in the finish, not at the end of the work, so a result
                // waiting for its turn still counts as memory in use.
                held -= kCost;
                return true;
            };
        });
    }
    EXPECT_TRUE(pipeline.drain());
    EXPECT_LE(peak.load(), kBudget);
    EXPECT_GT(peak.load(), kCost); // it did run jobs side by side
}

TEST(Pipeline, WorkersFromTheEnvironment) {
    const char* old = std::getenv("BRAMBLE_THREADS");
    // Copied, because a later setenv may overwrite or free the text that old points to. After
    // this, old tells only whether the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("BRAMBLE_THREADS", "1", 1);
    EXPECT_EQ(common::extractionWorkers(), 1u);
    ::setenv("BRAMBLE_THREADS", "64", 1);
    EXPECT_EQ(common::extractionWorkers(), 64u); // no cap below the cores a machine may have
    EXPECT_TRUE(common::workersChosen());
    ::setenv("BRAMBLE_THREADS", "junk", 1);
    EXPECT_FALSE(common::workersChosen());
    // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of one
    // worker.
    EXPECT_EQ(common::extractionWorkers(), std::max(1u, std::thread::hardware_concurrency()));
    // The environment belongs to the whole test process, so later tests must find it as it was,
    // including not set at all.
    if (old) ::setenv("BRAMBLE_THREADS", saved.c_str(), 1);
    else ::unsetenv("BRAMBLE_THREADS");
}

TEST(Pipeline, DeferredMessagesAndACancelReplayInOrder) {
    common::DeferredInteraction log;
    log.showMessage(common::MessageKind::Plain, "Bramble", "one");
    log.busyFile("a.txt");
    // The log cannot ask the user, so it records the progress and answers true. The real answer
    // comes at replay.
    EXPECT_TRUE(log.busyProgress(50)); // the worker goes on
    log.showMessage(common::MessageKind::Plain, "Bramble", "after the cancel");
    common::ScriptedInteraction ui;
    ui.cancelAfterProgress = true;
    // Replay hands the entries to ui in their order and ends at the progress that ui answers with
    // a cancel. "one" and the busy file came before it and reach ui; the last message does not.
    EXPECT_FALSE(log.replay(ui));
    EXPECT_EQ(ui.texts_(), std::vector<std::string>{"one"});
    EXPECT_EQ(ui.busyFileLine, "a.txt");
}

TEST(Pipeline, JobsOfOneLaneGiveWayToAnotherLane) {
    // Two workers busy with a long job of lane 1 and a shorter one of lane 3; then a lane 1 job
    // and a lane 2 job wait. The worker that comes free first takes the lane 2 job, although the
    // lane 1 job is older: lane 1 is still being written.
    OrderedPipeline pipeline(nullptr, 2);
    // Holds the order in which jobs start, not finish. It is written from both workers, hence the
    // mutex.
    std::vector<int> order;
    std::mutex orderMutex;
    auto job = [&](int id, int milliseconds) {
        return [&, id, milliseconds]() -> OrderedPipeline::Finish {
            {
                std::lock_guard lock(orderMutex);
                order.push_back(id);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            return [] { return true; };
        };
    };
    // The last argument is the lane. Job 1 ends after about 150 ms while job 0 holds lane 1 until
    // about 400 ms, so the free worker finds job 2 (lane 1, older) and job 3 (lane 2) waiting and
    // must take job 3.
    ASSERT_TRUE(pipeline.submit(1, job(0, 400), 1));
    ASSERT_TRUE(pipeline.submit(1, job(1, 150), 3));
    ASSERT_TRUE(pipeline.submit(1, job(2, 1), 1));
    ASSERT_TRUE(pipeline.submit(1, job(3, 1), 2));
    EXPECT_TRUE(pipeline.drain());
    ASSERT_EQ(order.size(), 4u);
    // Jobs 0 and 1 start side by side on two workers, in either order, so only the last two
    // entries are compared.
    EXPECT_EQ(std::vector<int>(order.begin() + 2, order.end()), (std::vector<int>{3, 2}));
}

namespace {
std::size_t threadsNow() {
    // Linux keeps one directory per thread of the process here, and the iterator leaves out "."
    // and "..", so the distance is the number of threads.
    return std::size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                     std::filesystem::directory_iterator()));
}
} // namespace

TEST(Pipeline, ASmallRunStaysOnTheCallingThreadALargeOneGetsWorkers) {
    const char* old = std::getenv("BRAMBLE_THREADS");
    const std::string saved = old ? old : "";
    ::unsetenv("BRAMBLE_THREADS");
    // Counted before the pipeline exists, so that threads it starts show up as a difference.
    const std::size_t before = threadsNow();
    OrderedPipeline pipeline(nullptr);
    std::vector<int> order;
    std::size_t most = 0;
    auto job = [&](int id) {
        return [&, id]() -> OrderedPipeline::Finish {
            const std::size_t now = threadsNow();
            return [&, id, now] {
                // The job only samples the count; the maximum is kept in the finish, on the
                // calling thread, so most needs no lock even once workers run.
                most = std::max(most, now);
                order.push_back(id);
                return true;
            };
        };
    };
    int id = 0;
    for (; id < 100; ++id) {
        // The hundred calls add up to 102400, and the pipeline must still run the jobs inline.
        pipeline.noteWork(1024);
        ASSERT_TRUE(pipeline.submit(1, job(id)));
    }
    EXPECT_FALSE(pipeline.parallel());
    EXPECT_EQ(most, before);
    // Tells whether this pipeline can get workers at all. The test follows the answer, so it holds
    // on a machine where the jobs stay on the calling thread.
    const bool many = pipeline.mayRunParallel();
    // This one call adds the whole threshold to what was noted before, so the sum is past it
    // whatever its value. The second hundred jobs then show that the order survives the change
    // from inline to workers.
    pipeline.noteWork(common::kInlineWorkBytes);
    EXPECT_EQ(pipeline.parallel(), many);
    for (; id < 200; ++id) ASSERT_TRUE(pipeline.submit(1, job(id)));
    EXPECT_TRUE(pipeline.drain());
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[std::size_t(i)], i);
    if (many) {
        EXPECT_GT(threadsNow(), before);
    }
    if (old) ::setenv("BRAMBLE_THREADS", saved.c_str(), 1);
}

TEST(Pipeline, CancelSeenWhileWaitingEndsAWorkersJobAndUndoesIt) {
    // The user presses Cancel while the calling thread waits for a long job on a worker: the job
    // sees it between its pieces, its result is undone, no later finish runs.
    struct PressingUser : common::ScriptedInteraction {
        // Pressing Cancel is played by the event handling: the flag is set when the waiting thread
        // lets the interface process its events, not before.
        void processEvents() override { cancelled = true; }
    } ui;
    std::atomic<int> dropped{0};
    std::atomic<bool> jobSawCancel{false};
    int finished = 0;
    {
        OrderedPipeline pipeline(&ui, 2);
        pipeline.stopAtCancel();
        ASSERT_TRUE(pipeline.parallel());
        const bool accepted = pipeline.submit(1, [&]() -> OrderedPipeline::Finish {
            auto guard = std::shared_ptr<DropCounter>(new DropCounter{&dropped});
            // The limit ends the job even if no cancel arrives; jobSawCancel is then false and the
            // test fails instead of hanging.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!pipeline.cancelRequested() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            jobSawCancel = pipeline.cancelRequested();
            return [&, guard] {
                guard->ran = true;
                ++finished;
                return true;
            };
        });
        EXPECT_TRUE(accepted);
        EXPECT_FALSE(pipeline.drain());
        // The stop lasts: a job submitted after the cancel is refused, and its finish would show
        // up in finished.
        EXPECT_FALSE(pipeline.submit(1, [&]() -> OrderedPipeline::Finish { return [&] { return ++finished > 0; }; }));
    }
    EXPECT_TRUE(jobSawCancel);
    EXPECT_EQ(finished, 0);
    // The job ran to its end and built its result, but the finish that sets ran did not run, so
    // destroying the result counts exactly once.
    EXPECT_EQ(dropped.load(), 1);
}
