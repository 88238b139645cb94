// Kills a writer process (KeyValueCrashWriter.cpp) at random moments while it stores values, again and
// again in one container, and checks after every kill that the store still loads and holds every write the
// writer had acknowledged. KEYVALUE_CRASH_ITERATIONS sets the number of kills (default 60).

#include "platform/AppContainer.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "tests/plugins/storage/keyvalue/KeyValueCrashPlan.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The spawned writer gets this process's environment unchanged through posix_spawn.
extern char** environ;

namespace tessarin {
namespace {

namespace fs = std::filesystem;
namespace plan = testing::crashplan;

// The outcome of one writer launch: the indices it printed, in arrival order, and whether SIGKILL
// ended it. An early return from runAndKill leaves both empty and false, which the test's ASSERT
// on killed then reports.
struct WriterRun {
    std::vector<long> acknowledged;
    bool killed = false; // ended by our SIGKILL, not on its own
};

// Starts the writer, lets it run for `seconds` after its first acknowledgement (so the kill lands while it
// writes, however slowly it starts), kills it, and returns what it acknowledged.
WriterRun runAndKill(const fs::path& container, long first, const char* mode, double seconds) {
    // The writer's standard output goes into out[1]; the parent reads out[0]. The child closes its
    // copy of the read end through the file actions.
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string firstText = std::to_string(first);
    std::string containerText = container.string();
    char* argv[] = {const_cast<char*>(KEYVALUE_CRASH_WRITER), containerText.data(), firstText.data(),
                    const_cast<char*>(mode), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, KEYVALUE_CRASH_WRITER, &actions, nullptr, argv, environ);
    // The parent closes its write end right after the spawn. Once the writer dies, read then sees
    // end of file instead of a pipe still held open by the parent's own copy.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return {};
    }

    std::string received;
    bool closed = false;
    // Waits up to timeoutMs and appends one read of at most 4096 bytes. It returns false on
    // timeout, poll error, end of file or read error. After end of file, closed stops any further
    // polling.
    auto readAvailable = [&](int timeoutMs) {
        pollfd p{out[0], POLLIN, 0};
        if (closed || ::poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) closed = true;
        if (n <= 0) return false;
        received.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    // Waits at most 60 seconds for the first line. A writer that never prints is still killed, and
    // the run then has no acknowledgements.
    const double startBy = Clock::current().now() + 60;
    while (received.empty() && !closed && Clock::current().now() < startBy)
        readAvailable(100);
    // The run time counts from the first output. The poll timeout is the remaining time plus 1 ms
    // so it never reaches zero; for example, 0.25 s left gives 251 ms.
    const double deadline = Clock::current().now() + seconds;
    for (double now = Clock::current().now(); now < deadline && !closed; now = Clock::current().now())
        readAvailable(static_cast<int>((deadline - now) * 1000) + 1);
    ::kill(pid, SIGKILL);
    // Drains what the writer printed before the kill. Each line is written only after its write
    // was acknowledged, so every complete line counts. The loop ends at end of file or after one
    // second without data.
    while (readAvailable(1000)) {
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);

    WriterRun run;
    // A writer that exited on its own (exit codes 3 or 4 in the writer) gives false here.
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // Only complete lines are parsed; a trailing fragment without '\n' is dropped. atol stops at
    // the newline.
    std::size_t start = 0;
    for (std::size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1)
        run.acknowledged.push_back(std::atol(received.c_str() + start));
    return run;
}

TEST(NativeStorageCrashTest, KillingTheWriterLosesNoAcknowledgedWriteAndLeavesNoDamage) {
    char pattern[] = "/tmp/keyvalue-crash-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    AppContainer::setRoot(root);
    UserDefaults::resetForTesting();
    UserDefaults::setApplicationIdentifier("org.example.app");
    const fs::path file = AppContainer::preferences() / "org.example.app.plist";
    const fs::path temporary = file.string() + ".tmp";

    // A value below 1, or text that atoi reads as 0, becomes 1.
    int iterations = 60;
    if (const char* text = std::getenv("KEYVALUE_CRASH_ITERATIONS"))
        iterations = std::max(1, std::atoi(text));
    // The fixed seed repeats the same sequence of run lengths, each between 0 and 0.4 s, on every
    // run.
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> runTime(0.0, 0.4);

    std::vector<long> acknowledged;
    // Slot keys are overwritten, and the store mode's four threads acknowledge in no fixed order.
    // So the test only requires the stored value to be at least the highest acknowledged index. A
    // later, unacknowledged write may have raised it further.
    std::map<std::string, long> slotFloor; // the last acknowledged value of each overwritten key
    int kills = 0, killedMidRewrite = 0, restoredFromBackup = 0, damaged = 0;
    long lost = 0;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        const char* mode = iteration % 2 ? "store" : "plugin";
        // Each run starts at a multiple of a million, for example 1000000 or 2000000. Indices from
        // different runs stay apart, and i % 4 lines up with the plan. Since later runs use higher
        // indices, slot floors only rise.
        WriterRun run = runAndKill(root, (iteration + 1) * 1000000L, mode, runTime(random));
        ASSERT_TRUE(run.killed) << "the writer ended on its own in iteration " << iteration;
        ++kills;
        for (long i : run.acknowledged) {
            if (plan::isSlot(i))
                slotFloor[plan::slotKey(i)] = std::max(slotFloor[plan::slotKey(i)], i);
            else
                acknowledged.push_back(i);
        }
        // A rewrite in progress leaves its temporary file behind.
        if (fs::exists(temporary)) {
            // The leftover file is removed so that the next iteration's check reflects only that
            // iteration's kill.
            ++killedMidRewrite;
            fs::remove(temporary);
        }

        // What the next launch reads.
        UserDefaults::resetForTesting();
        // resetForTesting just above drops the in-memory store, so this load reads the files as a
        // new launch would. LogCapture collects the loader's messages.
        LogCapture log;
        Dict stored = UserDefaults::standardUserDefaults()->persistentDomainForName("org.example.app");
        damaged += static_cast<int>(log.count("is damaged") + log.count("starts empty"));
        // A restore from the backup copy is not a failure. It is only reported, as a kill between
        // the rewrite's renames.
        restoredFromBackup += static_cast<int>(log.count("restored from the backup copy"));
        // Every key acknowledged so far is checked again after each later kill, so one lost key
        // adds to lost once per remaining check. Values are recomputed from the index, since
        // payload depends only on it.
        for (long i : acknowledged) {
            auto it = stored.find(plan::key(i));
            if (it == stored.end() || it->second != plan::value(i)) ++lost;
        }
        for (const auto& [key, floor] : slotFloor) {
            auto it = stored.find(key);
            if (it == stored.end() || !it->second.isInt() || it->second.asInt() < floor) ++lost;
        }
    }
    std::printf("crash test: %d kills (%d during a rewrite, %d between its renames), %zu acknowledged writes "
                "checked after every kill, %ld lost, %d damaged loads\n",
                kills, killedMidRewrite, restoredFromBackup, acknowledged.size() + slotFloor.size(), lost,
                damaged);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(damaged, 0);
    // Non-slot acknowledgements are required, so the lost count has checked at least one write.
    EXPECT_GT(acknowledged.size(), 0u);

    UserDefaults::resetForTesting();
    fs::remove_all(root);
}

} // namespace
} // namespace tessarin
