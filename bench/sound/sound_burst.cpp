// Sound burst: 10,000 play_change_sound calls spread over one second, as when a big folder is
// copied in. Prints threads and resident memory before, during and after, and what became
// of the calls. Runs on SDL's disk driver unless SDL_AUDIODRIVER says otherwise.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/audio/sdl_audio.hpp"
#include "sound/change_mp3.hpp"
#include "sound/change_sound.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The mean per call divides the total call time by this count. The first wait below holds until
// the player has seen this many requests.
constexpr int calls = 10'000;
// Call i is released at began + spread * i / calls, so 10,000 calls over one second start 100 us
// apart.
constexpr std::chrono::microseconds spread = 1s;

// Counts threads as the entries of /proc/self/task, one per thread, which relies on Linux's /proc.
int threads_now() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// VmRSS in KiB.
long rss_kib() {
  // Returns -1 when the status file cannot be read or has no VmRSS line.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // rfind at position 0 is a prefix test. stol skips the blanks after the six-character "VmRSS:"
    // and stops at the " kB" that follows.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Loudest sample of the captured output (full scale 1) and how many samples reached full scale.
struct Loudness {
  double peak = 0;
  long at_full_scale = 0;
  bool read = false;
};

// Reads the capture one sample at a time, each bytes_per_sample wide. read stays false and peak
// stays 0 when the file cannot be opened or the format is neither signed16 nor float32.
Loudness loudness(const std::filesystem::path& file, const tallowby::audio::OutputFormat& format) {
  using tallowby::audio::SampleType;
  Loudness out;
  std::ifstream in(file, std::ios::binary);
  const std::size_t width = format.bytes_per_sample();
  if (!in || (format.sample != SampleType::signed16 && format.sample != SampleType::float32)) return out;
  out.read = true;
  // Four bytes fit the widest sample read here, a float32.
  char raw[4];
  while (in.read(raw, static_cast<std::streamsize>(width))) {
    double x = 0;
    if (format.sample == SampleType::signed16) {
      std::int16_t v;
      std::memcpy(&v, raw, 2);
      // Dividing by 32768 maps -32768 to exactly -1.0, while 32767 gives about 0.99997. That is
      // why 16-bit full scale is tested on the two extreme integers rather than on x.
      x = v / 32768.0;
      if (v == 32767 || v == -32768) ++out.at_full_scale;
    } else {
      float v;
      std::memcpy(&v, raw, 4);
      x = v;
      // A float sample counts at full scale at magnitude 1.0 or more, since float output can go
      // past that range.
      if (std::abs(x) >= 1.0) ++out.at_full_scale;
    }
    out.peak = std::max(out.peak, std::abs(x));
  }
  return out;
}

void row(const char* when, int threads, long rss) {
  // rss arrives in KiB and the division prints MiB, so 51200 prints 50.0.
  std::printf("  %-34s threads %3d   VmRSS %8.1f MiB\n", when, threads, static_cast<double>(rss) / 1024.0);
}

}  // namespace

int main() {
  const auto capture = std::filesystem::temp_directory_path() / "tallowby-sound-burst.raw";
  // The disk driver is chosen only when no driver is set. The final 0 keeps an SDL_DISKAUDIOFILE
  // that is already set; the capture path may then not exist, and loudness reports not measured.
  if (std::getenv("SDL_AUDIODRIVER") == nullptr) {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", capture.c_str(), 0);
  }
  std::printf("sound burst: %d calls over %lld ms, audio driver %s\n", calls,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(spread).count()), std::getenv("SDL_AUDIODRIVER"));

  // What one open output costs the audio library, measured on an output of our own.
  int library_threads = 0;
  {
    // A separate output is opened and dropped in this scope, so the thread difference around
    // open_output is the audio library's cost for one output. The scope ends before the baseline
    // below is taken.
    auto system = tallowby::audio::make_sdl_audio();
    const int before = threads_now();
    auto opened = system->open_output(8);
    if (!opened) {
      std::fprintf(stderr, "sound burst: no audio output: %s\n", opened.error().c_str());
      return 1;
    }
    // This assumes no other thread starts or stops between the two counts.
    library_threads = threads_now() - before;
  }

  const int threads_start = threads_now();
  const long rss_start = rss_kib();
  // Creating the player may start its worker. The idle row captures that cost apart from the
  // burst.
  auto sound = std::make_unique<tallowby::ChangeSound>(tallowby::audio::make_sdl_audio());
  const int threads_idle = threads_now();
  const long rss_idle = rss_kib();

  int threads_most = threads_idle;
  long rss_most = rss_idle;
  auto slowest = Clock::duration::zero();
  auto total = Clock::duration::zero();
  const auto began = Clock::now();
  for (int i = 0; i < calls; ++i) {
    // Paced: the workload is a stream of changes, not one instant.
    std::this_thread::sleep_until(began + spread * i / calls);
    const auto t = Clock::now();
    sound->play_change_sound();
    const auto took = Clock::now() - t;
    slowest = std::max(slowest, took);
    total += took;
    // /proc is sampled on every 100th call, 100 samples per burst, so measuring does not swamp the
    // calls being timed. Peaks between samples can be missed.
    if (i % 100 == 0) {
      threads_most = std::max(threads_most, threads_now());
      rss_most = std::max(rss_most, rss_kib());
    }
  }
  const auto burst = Clock::now() - began;
  // Waits up to 10 s until every call is counted and the stats report settled. The result is not
  // checked, so on a timeout the after-burst figures are taken anyway.
  sound->wait_for_stats([](const tallowby::ChangeSoundStats& s) { return s.requested == calls && s.settled(); }, 10s);
  const int threads_after = threads_now();
  const long rss_after = rss_kib();
  const auto stats = sound->stats();

  // A second wait, up to 15 s, for the player to close its idle output. Its result picks the label
  // of the row below.
  const bool closed = sound->wait_for_stats(
      [](const tallowby::ChangeSoundStats& s) { return !s.output_open && s.outputs_closed > 0; }, 15s);
  const int threads_closed = threads_now();
  const long rss_closed = rss_kib();
  // The player is destroyed before the capture is read. The format comes from the stats copied
  // after the burst, and with no format recorded the loudness stays unread.
  sound.reset();
  // The disk driver's file holds what the last output played.
  const Loudness heard = stats.format ? loudness(capture, *stats.format) : Loudness{};

  using std::chrono::duration_cast;
  using us = std::chrono::microseconds;
  std::printf("\n");
  row("before the player", threads_start, rss_start);
  row("player idle (our worker started)", threads_idle, rss_idle);
  row("most seen during the burst", threads_most, rss_most);
  row("right after the burst", threads_after, rss_after);
  row(closed ? "after the idle close" : "after 15 s (output still open!)", threads_closed, rss_closed);
  row("player destroyed", threads_now(), rss_kib());
  std::printf("\n");
  std::printf("  audio library threads per open output: %d\n", library_threads);
  // Counts threads above the idle count. The target is that the burst adds at most one output's
  // worth of library threads.
  std::printf("  threads beyond ours during the burst:  %d (target: at most %d)\n",
              threads_most - threads_idle, library_threads);
  // Growth is the larger of the in-burst peak and the after-burst size, minus the idle size.
  std::printf("  memory growth during the burst:        %.1f MiB (target: under 10 MiB)\n",
              static_cast<double>(std::max(rss_most, rss_after) - rss_idle) / 1024.0);
  std::printf("  burst took %lld ms; per call: mean %.2f us, slowest %lld us\n",
              static_cast<long long>(duration_cast<std::chrono::milliseconds>(burst).count()),
              static_cast<double>(duration_cast<us>(total).count()) / calls,
              static_cast<long long>(duration_cast<us>(slowest).count()));
  std::printf("  calls %llu: played %llu, skipped %llu; most voices at once %d; outputs opened %llu, decodes %llu\n",
              static_cast<unsigned long long>(stats.requested), static_cast<unsigned long long>(stats.played),
              static_cast<unsigned long long>(stats.skipped), stats.peak_voices,
              static_cast<unsigned long long>(stats.outputs_opened), static_cast<unsigned long long>(stats.decodes));

  if (heard.read) {
    // dBFS is 20·log10(peak), so a peak of 0.5 gives about -6.02. The 1e-9 floor turns silence
    // into -180 instead of log10(0).
    std::printf("  output peak %.4f of full scale (%.2f dBFS), samples at full scale: %ld (target: 0)\n", heard.peak,
                20 * std::log10(std::max(heard.peak, 1e-9)), heard.at_full_scale);
  } else {
    std::printf("  output loudness: not measured (driver %s, or a sample format this bench does not read)\n",
                std::getenv("SDL_AUDIODRIVER"));
  }

  std::error_code ignored;
  // The error_code overload keeps a capture that was never written from throwing.
  std::filesystem::remove(capture, ignored);
  return 0;
}
