// A publisher's view of scheduled checks: many installations of the update engine, each with an
// update folder of its own, check one update list on nginx in check-only mode (nothing is
// downloaded beyond the list, nothing runs), as `nvupdate check --if-due` does. Time is
// simulated and compressed: the engine's clock is the simulation's, and a simulated second lasts
// 1/scale of a real one. Every client makes two scheduled checks, the first as if all of them had
// started at the same moment (a release, a power cut, a timer's full hour) and the second one
// interval later, either at the moment they are due or a random jitter later (the engine's
// NextCheckTime). The server's access log tells what arrived when and what each check cost.
//
//   update_simulation URL FOLDER ACCESS_LOG CLIENTS THREADS INTERVAL SCALE jitter|nojitter
//
// ACCESS_LOG is nginx's log in the format "$msec $status $bytes_sent $request_uri".
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "norvane/platform/Clock.h"
#include "norvane/platform/Dispatcher.h"
#include "norvane/platform/Event.h"
#include "norvane/platform/SystemRandom.h"
#include "norvane/webupdate/nvCheckSchedule.h"
#include "norvane/webupdate/nvWebUpdate.h"

namespace {

using namespace nv;

// The engine with the simulation's clock.
class SimulatedInstallation : public TnvWebUpdate {
public:
    std::int64_t Now = 0;

protected:
    std::int64_t CurrentTime() const override { return Now; }
};

// One check of the list in check-only mode, on the calling thread; false when it failed.
bool Check(const std::string& url, const std::string& folder, std::int64_t interval,
           std::int64_t now) {
    SimulatedInstallation installation;
    installation.Now = now;
    installation.SetUpdateURL(url);
    installation.SetUpdateDir(folder);
    installation.SetCheckInterval(interval);
    installation.SetUserStarted(false);
    installation.SetVersionFormat(vfNumber);
    installation.SetTimeOut(30000);
    installation.SetNeedShowInfo(false);
    installation.OnShowInfo = [](TnvWebUpdate&, TnvWebUpdate&, bool& canUpdate) {
        canUpdate = false;
    };
    bool completed = false, failed = false;
    installation.OnError = [&](TnvWebUpdate&, int, const std::string& error, int) {
        std::fprintf(stderr, "check failed: %s\n", error.c_str());
        failed = true;
    };
    installation.OnProcessCompleted = [&](TnvWebUpdate&) { completed = true; };
    installation.Start();
    const std::shared_ptr<TDispatcher> queue = TDispatcher::Current();
    TEvent never(true, false);
    TEvent* events[] = {&never};
    // Polled every millisecond: with nvupdate's 50 ms a check here took about 50 ms more, which
    // would count as the engine's.
    while (!completed) queue->WaitFor(events, 1, true);
    return !failed;
}

struct Arrival {
    double Seconds = 0;  // real, from the log
    int Status = 0;
    long long Bytes = 0;
};

std::vector<Arrival> ReadLog(const std::string& path, std::size_t from) {
    std::ifstream log(path);
    log.seekg(static_cast<std::streamoff>(from));
    std::vector<Arrival> arrivals;
    for (std::string line; std::getline(log, line);) {
        std::istringstream words(line);
        Arrival arrival;
        words >> arrival.Seconds >> arrival.Status >> arrival.Bytes;
        if (words) arrivals.push_back(arrival);
    }
    return arrivals;
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index =
        static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(
            stderr,
            "usage: %s URL FOLDER ACCESS_LOG CLIENTS THREADS INTERVAL SCALE jitter|nojitter\n",
            argv[0]);
        return 2;
    }
    const std::string url = argv[1], folder = argv[2], logPath = argv[3];
    const int clients = std::atoi(argv[4]), threads = std::atoi(argv[5]);
    const std::int64_t interval = std::atoll(argv[6]);
    const double scale = std::atof(argv[7]);
    const bool jitter = std::string(argv[8]) == "jitter";
    constexpr std::int64_t kStart = 1'800'000'000;  // the simulated moment all installations start

    std::printf("%d clients, %d threads, interval %lld s, %s, 1 real second = %.0f simulated\n",
                clients, threads, static_cast<long long>(interval),
                jitter ? "with jitter" : "without jitter", scale);
    std::vector<std::int64_t> lastCheck(static_cast<std::size_t>(clients), 0);
    for (int round = 1; round <= 2; ++round) {
        // When each installation checks, by the engine's schedule: due at kStart, then an
        // interval after its first check.
        const std::int64_t roundStart = round == 1 ? kStart : kStart + interval;
        std::vector<std::pair<std::int64_t, int>> schedule;
        for (int client = 0; client < clients; ++client) {
            const std::int64_t last = lastCheck[static_cast<std::size_t>(client)];
            const std::int64_t next =
                jitter ? NextCheckTime(last, interval, roundStart, SystemRandom64())
                       : (IsCheckDue(last, interval, roundStart) ? roundStart : last + interval);
            schedule.emplace_back(next, client);
        }
        std::sort(schedule.begin(), schedule.end());
        const std::int64_t first = schedule.front().first;
        const std::size_t logFrom =
            std::filesystem::exists(logPath) ? std::filesystem::file_size(logPath) : 0;
        std::atomic<std::size_t> nextCheck{0};
        std::atomic<int> failures{0};
        const std::int64_t started = QueryPerformanceCounter();
        const double frequency = static_cast<double>(QueryPerformanceFrequency());
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (std::size_t i; (i = nextCheck++) < schedule.size();) {
                    const auto [when, client] = schedule[i];
                    const double due = static_cast<double>(when - first) / scale;
                    for (;;) {
                        const double now =
                            static_cast<double>(QueryPerformanceCounter() - started) / frequency;
                        if (now >= due) break;
                        Sleep(static_cast<std::uint32_t>(std::min(50.0, (due - now) * 1000) + 1));
                    }
                    const std::string dir = folder + "/c" + std::to_string(client);
                    if (!Check(url, dir, interval, when)) ++failures;
                    lastCheck[static_cast<std::size_t>(client)] = when;
                }
            });
        for (std::thread& worker : workers) worker.join();
        const double took = static_cast<double>(QueryPerformanceCounter() - started) / frequency;
        Sleep(300);  // nginx writes its log line after the answer
        const std::vector<Arrival> arrivals = ReadLog(logPath, logFrom);
        long long bytes = 0;
        std::map<int, int> statuses;
        std::vector<double> arrivedAt;  // simulated seconds after the round's first check
        for (const Arrival& arrival : arrivals) {
            bytes += arrival.Bytes;
            ++statuses[arrival.Status];
            arrivedAt.push_back(arrival.Seconds);
        }
        const double firstArrival =
            arrivedAt.empty() ? 0 : *std::min_element(arrivedAt.begin(), arrivedAt.end());
        std::map<long long, int> perMinute;
        for (double& at : arrivedAt) {
            at = (at - firstArrival) * scale;
            ++perMinute[static_cast<long long>(at / 60)];
        }
        int peak = 0;
        for (const auto& minute : perMinute) peak = std::max(peak, minute.second);
        // What the schedule asks of the server, apart from how fast this machine keeps it.
        std::vector<double> scheduled;
        std::map<long long, int> scheduledPerMinute;
        for (const auto& entry : schedule) {
            scheduled.push_back(static_cast<double>(entry.first - first));
            ++scheduledPerMinute[static_cast<long long>((entry.first - first) / 60)];
        }
        int scheduledPeak = 0;
        for (const auto& minute : scheduledPerMinute)
            scheduledPeak = std::max(scheduledPeak, minute.second);
        std::string statusText;
        for (const auto& status : statuses)
            statusText += " " + std::to_string(status.second) + "x" + std::to_string(status.first);
        std::printf(
            "round %d: %zu checks in %.1f s real (%.0f checks/s), %d failed; requests%s; server "
            "bytes per check %.0f\n"
            "  scheduled spread (simulated s): p50 %.0f, p90 %.0f, max %.0f; peak %d per simulated "
            "minute\n"
            "  arrivals at the server (simulated s): p50 %.0f, p90 %.0f, max %.0f; peak %d per "
            "simulated minute\n",
            round, schedule.size(), took, static_cast<double>(schedule.size()) / took,
            failures.load(), statusText.c_str(),
            arrivals.empty() ? 0.0
                             : static_cast<double>(bytes) / static_cast<double>(schedule.size()),
            Percentile(scheduled, 0.5), Percentile(scheduled, 0.9), Percentile(scheduled, 1.0),
            scheduledPeak, Percentile(arrivedAt, 0.5), Percentile(arrivedAt, 0.9),
            Percentile(arrivedAt, 1.0), peak);
        std::fflush(stdout);
        if (failures > 0) return 1;
    }
    return 0;
}
