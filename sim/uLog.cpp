#include "sim/uLog.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

class TLogger {
public:
    TLogger() : Writer([this] { Run(); }) {
        // Never joined: at exit the thread may be stuck on a pipe nobody reads.
        Writer.detach();
    }

    void Add(std::string Line) {
        std::lock_guard Lock(Mutex);
        // A reader that stopped reading must not make us grow without end.
        if (Lines.size() >= MaxQueued) {
            ++Dropped;
            return;
        }
        Lines.push_back(std::move(Line) + "\n");
        // Only an empty queue can have the writer waiting: a burst of lines (hundreds of
        // repeaters in one wake-up) costs one wake-up of the writer, not one a line.
        if (Lines.size() == 1)
            Changed.notify_all();
    }

    void Flush(std::chrono::milliseconds Limit) {
        std::unique_lock Lock(Mutex);
        Changed.wait_for(Lock, Limit, [this] { return Lines.empty() && !Writing; });
    }

private:
    static constexpr std::size_t MaxQueued = 100000;

    void Run() {
        std::unique_lock Lock(Mutex);
        for (;;) {
            Changed.wait(Lock, [this] { return !Lines.empty() || Dropped > 0; });
            std::string Batch;
            if (Dropped > 0) {
                Batch = "log: " + std::to_string(Dropped) + " lines dropped\n";
                Dropped = 0;
            }
            // Taken whole and joined outside the lock, which the loop needs for every line.
            std::deque<std::string> Taken;
            Taken.swap(Lines);
            Writing = true;
            Lock.unlock();
            for (const std::string& Line : Taken)
                Batch += Line;
            WriteAll(Batch);
            Lock.lock();
            Writing = false;
            Changed.notify_all();
        }
    }

    static void WriteAll(const std::string& Text) {
        std::size_t Done = 0;
        while (Done < Text.size()) {
            const auto N = write(STDERR_FILENO, Text.data() + Done, Text.size() - Done);
            if (N > 0)
                Done += static_cast<std::size_t>(N);
            else if (N < 0 && errno == EINTR)
                continue;
            else
                return; // stderr is gone; nothing sensible is left to do
        }
    }

    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<std::string> Lines;
    std::size_t Dropped = 0;
    bool Writing = false;
    std::thread Writer;
};

TLogger& Logger() {
    // Deliberately leaked: the writer thread may outlive main.
    static TLogger* Instance = new TLogger;
    return *Instance;
}

} // namespace

void Log(std::string Line) {
    Logger().Add(std::move(Line));
}

void FlushLog(std::chrono::milliseconds Limit) {
    Logger().Flush(Limit);
}
