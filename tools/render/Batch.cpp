/*
 * Renders a batch of input files through one VST3 bundle on several job threads while the calling
 * thread serves the plug-in's lifecycle calls and draws progress. renderBatch first opens every
 * input once, to learn its length and to fail unreadable files early, then starts up to the job
 * count of threads. Each thread takes files from a shared atomic index and runs renderOne on them.
 * Plug-in loading and destruction pass to the main thread through MainThreadCalls, while the main
 * thread sits in serve and polls each FileResult's atomics for the bar and for failures until no
 * job is left running. After the threads are joined it prints the table and picks the overall
 * outcome.
 */
#include "Batch.h"

#include "BundleSearch.h"
#include "Format.h"
#include "PluginHost.h"
#include "ProgressBar.h"
#include "Render.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#if defined (__linux__)
 #include <sched.h>
#endif

namespace sorvane::render
{
    // On Linux this counts the affinity mask, so a process limited to some cores counts only
    // those. Elsewhere, or if sched_getaffinity fails, it uses hardware_concurrency, which may
    // return 0; jmax keeps the result at least 1.
    int availableCores()
    {
       #if defined (__linux__)
        cpu_set_t set;

        if (sched_getaffinity (0, sizeof (set), &set) == 0)
            return juce::jmax (1, CPU_COUNT (&set));
       #endif

        return juce::jmax (1, (int) std::thread::hardware_concurrency());
    }

    namespace
    {
        // JUCE's VST3 hosting creates, prepares and destroys plug-in
        // instances on the message thread, which is this program's main
        // thread; the job threads hand those steps over to it and wait, and
        // only process audio themselves, as a host's audio threads do.
        class MainThreadCalls
        {
        public:
            // From a job thread: runs function on the main thread, returns once
            // it has run, and passes on what it threw.
            void call (std::function<void()> function)
            {
                // The packaged_task stores either completion or the thrown exception in its
                // future, and finished.get() rethrows that exception here on the job thread.
                std::packaged_task<void()> task (std::move (function));
                auto finished = task.get_future();

                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    tasks.push_back (std::move (task));
                }

                // Notifying after the lock is released means the woken main thread does not block
                // at once on the mutex.
                wake.notify_all();
                // Blocks until the main thread has run the task. This wait is what lets callers
                // pass lambdas that capture their locals by reference.
                finished.get();
            }

            // On the main thread, before a job thread starts / by the job
            // thread as its last act.
            void jobStarted()
            {
                const std::lock_guard<std::mutex> lock (mutex);
                // The count rises before the thread exists, so serve cannot see zero and return
                // before a job that is about to start.
                ++running;
            }

            void jobFinished()
            {
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    // The notify wakes serve's timed wait as soon as the last job ends, instead of
                    // after up to 100 ms.
                    --running;
                }

                wake.notify_all();
            }

            // On the main thread: runs the calls as they come until every job
            // has finished, and tick() between them at least every 100 ms.
            void serve (const std::function<void()>& tick)
            {
                // The lock is held everywhere except while a task or tick runs.
                std::unique_lock<std::mutex> lock (mutex);

                for (;;)
                {
                    while (! tasks.empty())
                    {
                        // The task is moved out and the mutex released while it runs, so other
                        // jobs can queue calls in the meantime.
                        auto task = std::move (tasks.front());
                        tasks.pop_front();
                        lock.unlock();
                        task();
                        lock.lock();
                    }

                    // This is checked under the lock after the queue is drained. A job waiting in
                    // call cannot finish, so no task is left unrun when this returns.
                    if (running == 0)
                        return;

                    lock.unlock();
                    tick();
                    lock.lock();
                    // The predicate guards against spurious wakeups, and the timeout bounds the
                    // gap between ticks when nothing arrives.
                    wake.wait_for (lock, std::chrono::milliseconds (100), [this] { return ! tasks.empty() || running == 0; });
                }
            }

        private:
            std::mutex mutex;
            std::condition_variable wake;
            std::deque<std::packaged_task<void()>> tasks;
            // Jobs started and not yet finished; guarded by mutex.
            int running = 0;
        };

        // One row of the closing table.
        struct FileResult
        {
            juce::File input, output;
            juce::int64 length = 0;         // samples, from the first look at the file
            double sampleRate = 0.0;
            std::atomic<juce::int64> samplesDone { 0 };   // while it renders
            Outcome outcome;
            Levels inputLevels, outputLevels;
            // Set by the job thread only after outcome is written. The main thread therefore reads
            // outcome only once it sees true.
            std::atomic<bool> finished { false };
            bool reported = false;          // its failure is on stderr (main thread only)
        };

        // One file, start to finish, on a job thread.
        Outcome renderOne (FileResult& result, const Options& options, const juce::File& bundle, MainThreadCalls& calls)
        {
            // Each render has its own manager, so InputAudio::format, which points into it, lives
            // exactly as long as this render and is not shared between threads.
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();

            InputAudio input;

            // The file is opened again here; the reader from the first look in renderBatch was not
            // kept.
            if (auto opened = openInput (result.input, formats, input); opened.failed())
                return opened;

            // The output format, target and writer are all settled before the plug-in is loaded,
            // so a bad output fails without creating an instance.
            OutputAudio output (result.output);

            if (auto chosen = chooseOutputFormat (input, false, output); chosen.failed())
                return chosen;

            if (auto check = output.file.checkTarget ("OUTPUT"); check.failed())
                return check;

            if (auto opened = openWriter (input, output); opened.failed())
                return opened;

            HostedPlugin plugin;
            Outcome loaded;
            // The load runs on the main thread. The by-reference capture of plugin, input and
            // loaded is valid because call waits.
            calls.call ([&] { loaded = loadPlugin (bundle, input, options, plugin); });

            // The instance goes back to the main thread to be destroyed,
            // however the render ends.
            struct ReleaseOnMainThread
            {
                HostedPlugin& plugin;
                MainThreadCalls& calls;

                // Runs on every return below, including a failed load that left an instance and an
                // exception out of renderAudio. It is declared after plugin, so it runs before
                // plugin is destroyed.
                ~ReleaseOnMainThread()
                {
                    if (plugin.instance != nullptr)
                        calls.call ([this] { plugin.instance->releaseResources(); plugin.instance.reset(); });
                }
            } release { plugin, calls };

            if (loaded.failed())
                return loaded;

            Meters meters;
            // The callback stores each position in the atomic that tick reads for the bar.
            const auto rendered = renderAudio (input, plugin, output, options.blockSize, meters,
                                               [&result] (juce::int64 position) { result.samplesDone = position; });

            if (rendered.failed())
                return rendered;

            if (auto closed = closeWriter (input, output); closed.failed())
                return closed;

            // Only a committed file counts as rendered. Levels are copied into the result only
            // after this point, so a failed file keeps empty levels, and the table prints "-" for
            // it anyway.
            if (! output.file.commit())
                return Outcome::fail (exitOutputWrite, "cannot write " + result.output.getFullPathName()
                                                         + ": renaming the finished file failed");

            result.inputLevels = meters.input;
            result.outputLevels = meters.output;
            return Outcome::ok();
        }

        void printTable (const std::vector<std::unique_ptr<FileResult>>& results)
        {
            // Starts at the width of the "File" heading, and 2 more columns are added as a gap.
            // Example: the longest name "take_01.wav" has 11 characters, so the column is 13 wide.
            int nameWidth = 4;

            for (const auto& result : results)
                nameWidth = juce::jmax (nameWidth, result->input.getFileName().length());

            nameWidth += 2;
            constexpr int levelWidth = 10;

            std::cout << "\n" << juce::String ("File").paddedRight (' ', nameWidth);

            for (const auto* heading : { "Peak in", "RMS in", "Peak out", "RMS out" })
                std::cout << juce::String (heading).paddedLeft (' ', levelWidth);

            std::cout << "  Result\n";

            for (const auto& result : results)
            {
                std::cout << result->input.getFileName().paddedRight (' ', nameWidth);

                // A failed row prints "-" in every level column and the message in place of OK.
                const auto ok = ! result->outcome.failed();

                for (auto level : { result->inputLevels.peakDecibels(), result->inputLevels.rmsDecibels(),
                                    result->outputLevels.peakDecibels(), result->outputLevels.rmsDecibels() })
                    std::cout << (ok ? tools::formatDecibels (level) : juce::String ("-")).paddedLeft (' ', levelWidth);

                std::cout << "  " << (ok ? juce::String ("OK") : "error: " + result->outcome.message) << "\n";
            }

            std::cout << "Levels in dBFS.\n";
        }
    }

    //==============================================================================
    Outcome renderBatch (const Options& options)
    {
        const auto& outputDir = options.outputDir;

        // The output directory is checked before any bundle search or file opening.
        if (! outputDir.isDirectory())
            return Outcome::fail (exitOutputWrite, "cannot write into --output-dir " + outputDir.getFullPathName()
                                                     + (outputDir.exists() ? ": it is not a directory" : ": no such directory"));

        juce::File bundle;

        if (auto found = findBundle (options, bundle); found.failed())
            return found;

        juce::PluginDescription description;

        // findBundle returns a --plugin path unchecked, so its existence is tested here.
        if (! bundle.exists())
            return Outcome::fail (exitPluginLoad, "cannot load the plug-in: no plug-in bundle at " + bundle.getFullPathName());

        // describeVST3 also fills description, whose name and version head the printout.
        if (! sorvane::host::describeVST3 (bundle, description))
            return Outcome::fail (exitPluginLoad, "cannot load the plug-in: not a loadable VST3 bundle: " + bundle.getFullPathName());

        // A first look at every file: its length for the progress bar, and
        // the files that cannot be rendered reported before any work starts.
        std::vector<std::unique_ptr<FileResult>> results;
        // results owns every file in the order of options.inputs, which is the table's order.
        // queue points only at the files that opened.
        std::vector<FileResult*> queue;
        juce::int64 totalSamples = 0;

        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();

            for (const auto& file : options.inputs)
            {
                auto result = std::make_unique<FileResult>();
                result->input = file;
                result->output = outputDir.getChildFile (file.getFileName());

                InputAudio input;
                result->outcome = openInput (file, formats, input);

                if (result->outcome.failed())
                {
                    // A file that fails the first look is finished at once. The first tick then
                    // reports it before any rendering, and it counts toward filesDone.
                    result->finished = true;
                }
                else
                {
                    result->length = input.length;
                    result->sampleRate = input.sampleRate;
                    // The bar's total holds only the queued files.
                    totalSamples += input.length;
                    queue.push_back (result.get());
                }

                results.push_back (std::move (result));
            }
        }

        // A non-positive --jobs means all available cores. The count is capped by the queued
        // files, so --jobs 8 with 3 files starts 3 threads, and with none queued no thread starts
        // and serve returns at once.
        const auto jobs = juce::jmin (options.jobs > 0 ? options.jobs : availableCores(), (int) queue.size());

        std::cout << "Plug-in   " << description.name << " " << description.version << "  " << bundle.getFullPathName() << "\n"
                  << "Settings  " << tools::describe (options.settings, "  ") << "\n"
                  << "Output    " << outputDir.getFullPathName() << "  (each file in its input's format and bit depth, block "
                  << options.blockSize << ", " << jobs << (jobs == 1 ? " job" : " jobs") << ")\n"
                  << std::flush;

        // The jobs: each takes the next file until none is left.
        MainThreadCalls calls;
        // Each fetch-and-increment hands out one index, so every queued file goes to exactly one
        // job.
        std::atomic<size_t> next { 0 };
        std::vector<std::thread> threads;
        const auto started = juce::Time::getMillisecondCounterHiRes();

        const auto job = [&]
        {
            // Each thread's last increment passes queue.size() and ends its loop.
            for (auto index = next++; index < queue.size(); index = next++)
            {
                auto& result = *queue[index];

                // Files taken after a stop request are failed as interrupted without being opened.
                if (stopRequested.load())
                {
                    result.outcome = Outcome::fail (exitInterrupted, "interrupted before it started; not written");
                }
                else
                {
                    // Catching here keeps an exception from leaving the thread function, which
                    // would call std::terminate. By this point the instance has already been
                    // handed back to the main thread for release.
                    try
                    {
                        result.outcome = renderOne (result, options, bundle, calls);
                    }
                    catch (const std::exception& e)
                    {
                        result.outcome = Outcome::fail (exitUnexpected, "unexpected failure: " + juce::String (e.what()));
                    }
                    catch (...)
                    {
                        result.outcome = Outcome::fail (exitUnexpected, "unexpected failure");
                    }
                }

                // Set after outcome, so the main thread never reads a half-written outcome.
                result.finished = true;
            }

            // This must be the thread's last use of shared state, since serve may return and the
            // thread be joined right after.
            calls.jobFinished();
        };

        for (int j = 0; j < jobs; ++j)
        {
            // Counted before the thread is created; the matching jobFinished comes from the job's
            // own last step or from the catch below.
            calls.jobStarted();

            try
            {
                threads.emplace_back (job);
            }
            catch (const std::system_error&)
            {
                // If even the first thread fails to start, no file is rendered, and the loop after
                // join marks the queued files failed.
                calls.jobFinished();   // the jobs already running take over its share
                break;
            }
        }

        // Meanwhile this thread serves the jobs' plug-in calls, keeps the
        // progress bar and reports failures as they come.
        tools::ProgressBar progress (totalSamples, (int) results.size());

        // reported is touched only on this thread, so each failure is printed once.
        const auto reportFailures = [&]
        {
            for (auto& result : results)
            {
                if (result->finished.load() && ! result->reported)
                {
                    result->reported = true;

                    // An interruption is said once, at the end.
                    if (result->outcome.failed() && result->outcome.code != exitInterrupted)
                        progress.printLine ("sorvane-render: " + result->outcome.message);
                }
            }
        };

        // A finished file counts its full length whether or not it succeeded. Example: two files
        // of 1000 samples, one finished and the other at 300, show 1300 of 2000.
        const auto tick = [&]
        {
            reportFailures();

            // A file that failed half-way counts as done for the bar.
            juce::int64 done = 0;
            int filesDone = 0;

            for (const auto* result : queue)
                done += result->finished.load() ? result->length : result->samplesDone.load();

            // This counts over results, so files that failed the first look count as done too.
            for (const auto& result : results)
                filesDone += result->finished.load() ? 1 : 0;

            progress.update (done, filesDone);
        };

        // Shows the bar and the first-look failures before serve starts waiting.
        tick();
        calls.serve (tick);

        for (auto& thread : threads)
            thread.join();

        // Only files no thread ever took can still be unfinished here.
        for (auto* result : queue)
        {
            if (! result->finished.load())
            {
                result->outcome = Outcome::fail (exitUnexpected, "not rendered: no job thread could be started");
                result->finished = true;
            }
        }

        // The last tick reports those failures and brings the bar to its end before it is cleared.
        tick();
        progress.clear();

        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        int failures = 0;
        double audioSeconds = 0.0;
        // The run counts as interrupted if the stop flag is set or any file failed as interrupted.
        auto interrupted = stopRequested.load();

        for (const auto& result : results)
        {
            if (result->outcome.failed())
            {
                ++failures;
                interrupted = interrupted || result->outcome.code == exitInterrupted;
            }
            else
            {
                // Only successful files add audio time. openInput has already refused a rate that
                // is not positive and finite, so the division is sound.
                audioSeconds += (double) result->length / result->sampleRate;
            }
        }

        printTable (results);

        const auto total = (int) results.size();
        std::cout << "\nRendered " << (total - failures) << " of " << total << (total == 1 ? " file" : " files")
                  << " (" << tools::formatSeconds (audioSeconds) << " of audio) in " << tools::formatSeconds (seconds)
                  << " with " << jobs << (jobs == 1 ? " job" : " jobs") << "\n";

        // An interruption takes precedence over other failures for the exit code.
        if (interrupted)
            return Outcome::fail (exitInterrupted, "interrupted; the files marked OK are complete, no others were written");

        if (failures > 0)
            return Outcome::fail (exitSomeFilesFailed, juce::String (failures) + " of " + juce::String (total)
                                                         + (total == 1 ? " file" : " files") + " could not be rendered (see the table)");

        return Outcome::ok();
    }
}
