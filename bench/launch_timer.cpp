// Times program launches: each command once a round, `rounds` times, in an order shuffled
// each round so that no command always runs after the same one (a long chain leaves the
// caches cold for whatever follows it); prints the
// median wall time of each, its ratio to the first, and the median count of page faults
// of the run (the minor faults of the child and all it became by exec).
// Usage: launch_timer ROUNDS LABEL=PROGRAM[ ARG...] [LABEL=PROGRAM[ ARG...]...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

static double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: launch_timer ROUNDS LABEL=PROGRAM...\n");
        return 2;
    }
    int rounds = std::atoi(argv[1]);
    std::vector<std::string> labels, programs;
    std::vector<std::vector<std::string>> arguments;
    for (int i = 2; i < argc; ++i) {
        std::string entry = argv[i];
        std::size_t eq = entry.find('=');
        labels.push_back(entry.substr(0, eq));
        std::vector<std::string> words;
        for (std::size_t start = eq + 1; start <= entry.size();) {
            std::size_t end = entry.find(' ', start);
            if (end == std::string::npos)
                end = entry.size();
            words.push_back(entry.substr(start, end - start));
            start = end + 1;
        }
        programs.push_back(words[0]);
        arguments.push_back(words);
    }
    std::vector<std::vector<double>> times(programs.size()), faults(programs.size());
    std::vector<std::size_t> order(programs.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 shuffler(1);
    for (int round = -5; round < rounds; ++round) { // 5 rounds to warm the caches
        std::shuffle(order.begin(), order.end(), shuffler);
        for (std::size_t i : order) {
            std::vector<char*> child_argv;
            for (std::string& word : arguments[i])
                child_argv.push_back(word.data());
            child_argv.push_back(nullptr);
            double start = now_ms();
            pid_t pid;
            if (posix_spawn(&pid, programs[i].c_str(), nullptr, nullptr, child_argv.data(), environ) != 0) {
                std::perror(programs[i].c_str());
                return 1;
            }
            int status;
            rusage usage;
            wait4(pid, &status, 0, &usage);
            double elapsed = now_ms() - start;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "%s failed\n", programs[i].c_str());
                return 1;
            }
            if (round >= 0) {
                times[i].push_back(elapsed);
                faults[i].push_back(static_cast<double>(usage.ru_minflt));
            }
        }
    }
    auto median = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::vector<double> medians;
    for (auto& t : times)
        medians.push_back(median(t));
    std::printf("%-16s %10s %8s %7s\n", "launch", "median ms", "ratio", "faults");
    for (std::size_t i = 0; i < programs.size(); ++i)
        std::printf("%-16s %10.3f %7.2fx %7.0f\n", labels[i].c_str(), medians[i],
                    medians[i] / medians[0], median(faults[i]));
    return 0;
}
