/*
 * Implements the file-backed output. A CaptureOutput's worker thread renders the mixer one 10 ms
 * period at a time and appends the raw interleaved samples to the file, with no header. The
 * destructor sets stopping_ under the mutex, wakes and joins the thread, closes the file, and only
 * then runs on_close. open_capture_output checks the format and opens the file before anything is
 * constructed.
 */
#include "platform/audio/capture_output.hpp"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/mpg123_decoder.hpp"

namespace tallowby::audio {
namespace {

// What a device typically asks for at a time.
constexpr std::chrono::milliseconds period{10};

class CaptureOutput final : public Mpg123Output {
 public:
  CaptureOutput(std::ofstream file, OutputFormat format, int voices, std::function<void()> on_close)
      : Mpg123Output(format, voices), file_(std::move(file)), on_close_(std::move(on_close)) {
    thread_ = std::thread([this] { run(); });
  }

  ~CaptureOutput() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    file_.close();
    if (on_close_) on_close_();
  }

  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;

 private:
  void run() {
    // Frames per period. For example, 48000 Hz × 10 / 1000 = 480 frames, which is 3840 bytes for
    // stereo float32.
    const auto frames = static_cast<std::size_t>(format().sample_rate) * period.count() / 1000;
    std::vector<std::byte> buffer(frames * format().bytes_per_frame());
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      // The lock is released while rendering and writing, so the destructor can set stopping_
      // without waiting for file I/O.
      lock.unlock();
      mixer().render(buffer);
      file_.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
      file_.flush();
      lock.lock();
      // Paced by the clock, as a device is: a late period is caught up, not skipped.
      next += period;
      // Returns early once stopping_ is set. When next is already past, it returns at once, so
      // lagging periods are written back to back.
      wake_.wait_until(lock, next, [&] { return stopping_; });
    }
  }

  std::ofstream file_;
  std::function<void()> on_close_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace

AudioResult<std::unique_ptr<AudioOutput>> open_capture_output(const std::filesystem::path& file, OutputFormat format,
                                                             int voices, std::function<void()> on_close) {
  using Result = AudioResult<std::unique_ptr<AudioOutput>>;
  // Rejects SampleType::other, zero channels and non-positive rates before any file is touched.
  if (format.bytes_per_frame() == 0 || format.sample_rate <= 0) return Result::failure("unsupported capture format");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return Result::failure("cannot write " + file.string());
  return std::unique_ptr<AudioOutput>(std::make_unique<CaptureOutput>(std::move(out), format, voices, std::move(on_close)));
}

}  // namespace tallowby::audio
