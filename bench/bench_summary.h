// Shared main for the benchmarks that run beside a peer library.
//
// Each workload registers two benchmarks named "<workload>/ours" and
// "<workload>/peer". Without arguments the usual Google Benchmark output is
// printed; with --summary one line per workload: "name ours_ns peer_ns ratio"
// (nanoseconds per iteration, ratio = ours / peer); a workload without a peer
// prints "-" for both. A described workload (describe()) adds its goal, met
// or missed, and a line of what each side does. A benchmark that stops with
// an error makes the summary exit with status 1, after naming it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorpa_bench {

// What a workload's row compares (each side's set-up and work) and its goal:
// a ratio to stay at or under, or a rate (iterations a second) to reach; 0 for none.
struct Note {
  std::string text;
  double max_ratio = 0, min_rate = 0;
};
inline std::map<std::string, Note>& notes() {
  static std::map<std::string, Note> n;
  return n;
}
inline void describe(const std::string& work, const std::string& text, double max_ratio = 0, double min_rate = 0) {
  notes()[work] = Note{text, max_ratio, min_rate};
}

// Keeps the time per iteration of every finished benchmark; of a benchmark
// registered with repetitions, the fastest one (the least disturbed by
// whatever else the machine was doing).
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  std::vector<std::string> order;
  std::vector<std::string> errors;
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      if (r.error_occurred) {
        errors.push_back(r.benchmark_name() + ": " + r.error_message);
        continue;
      }
      std::string name = r.benchmark_name();
      for (const char* option : {"/min_time:", "/repeats:", "/iterations:", "/manual_time"}) {  // registration options, not names
        size_t at = name.find(option);
        if (at != std::string::npos) name.erase(at);
      }
      double t = r.GetAdjustedRealTime();
      if (!ns.count(name)) {
        order.push_back(name);
        ns[name] = t;
      } else if (t < ns[name]) {
        ns[name] = t;
      }
    }
  }
};

inline int main(int argc, char** argv) {
  bool summary = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; i++) {
    if (std::strcmp(argv[i], "--summary") == 0) {
      summary = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int argn = (int)args.size();
  benchmark::Initialize(&argn, args.data());
  if (!summary) {
    benchmark::RunSpecifiedBenchmarks();
    return 0;
  }
  Collector c;
  benchmark::RunSpecifiedBenchmarks(&c);
  std::printf("name ours_ns peer_ns ratio [goal]\n");
  for (const std::string& name : c.order) {
    size_t slash = name.rfind("/ours");
    if (slash == std::string::npos || slash + 5 != name.size()) continue;
    std::string work = name.substr(0, slash);
    auto peer = c.ns.find(work + "/peer");
    double ours = c.ns[name];
    if (peer == c.ns.end()) {  // a workload without a peer
      std::printf("%s %.0f - -", work.c_str(), ours);
    } else {
      std::printf("%s %.0f %.0f %.2f", work.c_str(), ours, peer->second, ours / peer->second);
    }
    auto note = notes().find(work);
    if (note == notes().end()) {
      std::printf("\n");
      continue;
    }
    const Note& goal = note->second;
    if (goal.max_ratio > 0 && peer != c.ns.end())
      std::printf(" goal<=%.2f %s", goal.max_ratio, ours / peer->second <= goal.max_ratio ? "met" : "missed");
    if (goal.min_rate > 0)
      std::printf(" %.0f/s goal>=%.0f/s %s", 1e9 / ours, goal.min_rate, 1e9 / ours >= goal.min_rate ? "met" : "missed");
    std::printf("\n  %s\n", goal.text.c_str());
  }
  for (const std::string& e : c.errors) std::printf("failed %s\n", e.c_str());
  return c.errors.empty() ? 0 : 1;
}

}  // namespace vorpa_bench
