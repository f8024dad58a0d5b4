// How long GET /api/job's copy of the job record takes while a worker reports progress the way
// a download does, once for every 16 KiB piece it receives: with the progress set under the
// tracker's lock (updateJob, as every piece did before) and published without it
// (publishProgress). A reader copies the record every millisecond, as a front-end that polls
// hard would; busy threads on every processor stand for the transfer's decryption, its hashing
// and its server, so that a worker holding the lock can be preempted. Both ways run in turn,
// several rounds; prints the copy times' p50, p99 and maximum per way.
//
//   build/orrelin_job_progress_bench [seconds per way and round] [rounds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/env/clock.h"
#include "base/env/threads.h"
#include "jobs/job_tracker.h"

namespace {

using Clock = std::chrono::steady_clock;
using orrelin::Job;
using orrelin::JobTracker;

constexpr std::size_t kPiece = 16 * 1024;

// What a piece costs the worker before it reports: a pass over its bytes.
std::uint64_t work(const std::vector<unsigned char>& piece, std::uint64_t seed) {
  for (const unsigned char b : piece) seed = seed * 1099511628211ULL ^ b;
  return seed;
}

// Microseconds of each copy of the record taken during `seconds` while the worker reports
// every piece through the tracker's lock (`locked`) or without it.
std::vector<double> copyTimes(bool locked, double seconds) {
  JobTracker jobs(orrelin::realClock(), orrelin::realThreadLauncher());
  Job job;
  job.kind = "download";
  job.state = orrelin::kJobRunning;
  job.message = "Загрузка Watch7,1_10.6.1_21U580_Restore.ipsw";
  job.total = std::int64_t{1} << 30;
  std::atomic<std::uint64_t> sink{0};
  const orrelin::Error started = jobs.startJob(job, [&](const orrelin::Context& context) {
    std::vector<unsigned char> piece(kPiece, 7);
    std::uint64_t seed = 1;
    for (std::int64_t received = 0; !context.done();) {
      seed = work(piece, seed);
      received += static_cast<std::int64_t>(kPiece);
      if (locked) {
        jobs.updateJob([received](Job& j) { j.progress = received; });
      } else {
        jobs.publishProgress(received);
      }
    }
    sink += seed;
    return orrelin::Error::none();
  });
  if (started) {
    std::fprintf(stderr, "no job: %s\n", started.text().c_str());
    std::exit(1);
  }

  std::atomic<bool> stop{false};
  std::vector<std::jthread> burners;
  for (unsigned i = 0; i < std::max(1U, std::thread::hardware_concurrency()); ++i) {
    burners.emplace_back([&stop, &sink] {
      std::vector<unsigned char> buffer(kPiece, 3);
      std::uint64_t seed = 2;
      while (!stop.load(std::memory_order_relaxed)) seed = work(buffer, seed);
      sink += seed;
    });
  }

  std::vector<double> us;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    const auto start = Clock::now();
    const Job copy = jobs.snapshot();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (copy.progress < 0) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  burners.clear();
  (void)jobs.cancelJob();
  jobs.waitForWorker();
  return us;
}

double at(const std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<double> all[2];
  std::printf("%-34s %6s %9s %9s %9s %8s\n", "worker reports progress", "round", "p50 us", "p99 us",
              "max us", "copies");
  for (int r = 1; r <= rounds; ++r) {
    for (const bool locked : {true, false}) {
      std::vector<double> us = copyTimes(locked, seconds);
      std::sort(us.begin(), us.end());
      std::printf("%-34s %6d %9.1f %9.1f %9.1f %8zu\n",
                  locked ? "under the lock (updateJob)" : "without it (publishProgress)", r,
                  at(us, 0.5), at(us, 0.99), us.back(), us.size());
      std::fflush(stdout);
      all[locked ? 0 : 1].insert(all[locked ? 0 : 1].end(), us.begin(), us.end());
    }
  }
  std::printf("\nall rounds\n");
  for (int i = 0; i < 2; ++i) {
    std::sort(all[i].begin(), all[i].end());
    std::printf("%-34s %6s %9.1f %9.1f %9.1f %8zu\n",
                i == 0 ? "under the lock (updateJob)" : "without it (publishProgress)", "",
                at(all[i], 0.5), at(all[i], 0.99), all[i].back(), all[i].size());
  }
  return 0;
}
