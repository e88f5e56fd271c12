// SPDX-License-Identifier: MIT
// thread_bench.cpp -- documents per second of ZEP_XML_ParseEx + ZEP_XML_FreeNode on 1, 2, 4 and 8
// threads at once, counted over wall-clock time.
//
// Every thread parses its own copy of a configuration-like document (about 250 KB) into an
// arena document and releases it, over and over, for the same wall-clock interval; the figure is
// the total of documents all threads finished, divided by the seconds of that interval. The
// library shares nothing between trees but the hook table, so the total should grow with the
// threads up to the free cores.
//
// The threads run on the set of cores the program may use (taskset decides it; --cpus=LIST
// overrides), one thread pinned to each core, so a run states its cores. Before each count the
// program reads /proc/stat for a moment and calls a core of the set free when it was idle at
// least 80% of that time; threads go to the free cores first, and the program warns when a count
// has more threads than free cores, since such a figure measures the other load as much as the
// library.
//
//   taskset -c 2-9 build/bench/bench/thread_bench [--seconds=2] [--threads=1,2,4,8] [--cpus=2-9]
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_docs.h"
#include "zep_xml.h"

namespace {

std::vector<int> ParseList(const char *s) {  // "2-5,8" -> 2 3 4 5 8
    std::vector<int> out;
    while (*s) {
        char *e;
        long a = strtol(s, &e, 10), b = a;
        if (e == s) break;
        if (*e == '-') b = strtol(e + 1, &e, 10);
        for (long c = a; c <= b; ++c) out.push_back(static_cast<int>(c));
        s = *e == ',' ? e + 1 : e;
    }
    return out;
}

std::string ListText(const std::vector<int> &v) {
    std::string s;
    for (int c : v) s += (s.empty() ? "" : ",") + std::to_string(c);
    return s;
}

// Busy and total jiffies per core from /proc/stat.
struct CpuTimes {
    std::vector<unsigned long long> busy, total;
};

CpuTimes ReadCpuTimes() {
    CpuTimes t;
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
        std::istringstream ss(line.substr(3));
        size_t cpu;
        unsigned long long v[8] = {};
        ss >> cpu;
        for (auto &x : v) ss >> x;
        if (t.total.size() <= cpu) {
            t.total.resize(cpu + 1);
            t.busy.resize(cpu + 1);
        }
        unsigned long long idle = v[3] + v[4];
        unsigned long long total = 0;
        for (auto x : v) total += x;
        t.total[cpu] = total;
        t.busy[cpu] = total - idle;
    }
    return t;
}

// The cores of `set` that were idle at least 80% of a 300 ms look.
std::vector<int> FreeCores(const std::vector<int> &set) {
    CpuTimes a = ReadCpuTimes();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CpuTimes b = ReadCpuTimes();
    std::vector<int> out;
    for (int c : set) {
        size_t i = static_cast<size_t>(c);
        if (i >= a.total.size() || i >= b.total.size()) continue;
        double total = static_cast<double>(b.total[i] - a.total[i]);
        double busy = static_cast<double>(b.busy[i] - a.busy[i]);
        if (total > 0 && busy / total <= 0.2) out.push_back(c);
    }
    return out;
}

struct Worker {
    std::thread thread;
    unsigned long long docs = 0;
    bool failed = false;
};

// Total documents per wall-clock second of `threads` threads, each on its own core of `cores`
// (round robin when there are more threads than cores).
double Run(const std::string &text, int threads, const std::vector<int> &cores, double seconds, bool *failed) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<Worker> w(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) {
        Worker *me = &w[static_cast<size_t>(i)];
        int core = cores[static_cast<size_t>(i) % cores.size()];
        me->thread = std::thread([&, me, core] {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(core, &set);
            pthread_setaffinity_np(pthread_self(), sizeof set, &set);
            const std::string copy = text;  // each thread reads its own bytes
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            unsigned long long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                ZEP_XML_NODE *doc = nullptr;
                if (ZEP_XML_ParseEx(copy.c_str(), &doc) != 0) {
                    me->failed = true;
                    break;
                }
                ZEP_XML_FreeNode(doc);
                ++n;
            }
            me->docs = n;
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    auto t0 = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    unsigned long long total = 0;
    for (Worker &x : w) {
        x.thread.join();  // a document under way when the interval ends still counts: wall time runs to the join
        total += x.docs;
        *failed |= x.failed;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return static_cast<double>(total) / wall;
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = 2;
    std::vector<int> counts = {1, 2, 4, 8};
    std::vector<int> cores;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--seconds=", 10) == 0) seconds = atof(argv[i] + 10);
        else if (strncmp(argv[i], "--threads=", 10) == 0) counts = ParseList(argv[i] + 10);
        else if (strncmp(argv[i], "--cpus=", 7) == 0) cores = ParseList(argv[i] + 7);
        else {
            fprintf(stderr, "usage: %s [--seconds=S] [--threads=1,2,4,8] [--cpus=LIST]\n", argv[0]);
            return 2;
        }
    }
    if (cores.empty()) {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cores.push_back(c);
    }
    const std::string text = bench::MakeConfig(250u << 10);
    printf("ParseEx + FreeNode of a %zu-byte configuration-like document, %.1f s per count\n", text.size(), seconds);
    printf("core set: %s (one thread per core, the free ones first)\n\n", ListText(cores).c_str());
    printf("| threads | free cores | cores used | documents/s | x one thread | per thread |\n|---|---|---|---|---|---|\n");
    double one = 0;
    bool failed = false;
    for (int n : counts) {
        if (n < 1) continue;
        std::vector<int> freeCores = FreeCores(cores);
        std::vector<int> order = freeCores;  // free cores first, then the others of the set
        for (int c : cores)
            if (std::find(freeCores.begin(), freeCores.end(), c) == freeCores.end()) order.push_back(c);
        double rate = Run(text, n, order, seconds, &failed);
        if (one == 0) one = rate / n;  // the first count's rate per thread is the base
        std::vector<int> used(order.begin(), order.begin() + std::min(order.size(), static_cast<size_t>(n)));
        printf("| %d | %zu | %s | %.0f | %.2f | %.2f |\n", n, freeCores.size(), ListText(used).c_str(), rate, rate / one,
               rate / one / n);
        if (static_cast<size_t>(n) > freeCores.size())
            printf("warning: %d threads but only %zu free cores in the set (%s): this count measures the other load too\n",
                   n, freeCores.size(), ListText(freeCores).c_str());
        if (static_cast<size_t>(n) > cores.size())
            printf("warning: %d threads on %zu cores: threads share cores\n", n, cores.size());
    }
    if (failed) {
        fprintf(stderr, "a parse failed\n");
        return 1;
    }
    return 0;
}
