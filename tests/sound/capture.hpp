#pragma once
// Helpers for listening to the change sound without a sound card: SDL's disk driver writes
// what the mixer produces to a file, which these read back as samples.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.hpp"

namespace tallowby::test {

// Threads of this process right now.
inline int count_threads() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Sets an environment variable for the life of the object; SDL reads it when its audio starts.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Everything written to standard error (fd 2) while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::filesystem::path& file) : file_(file) {
    std::cerr.flush();
    std::fflush(stderr);
    saved_ = ::dup(2);
    std::FILE* sink = std::fopen(file.c_str(), "w");
    if (saved_ < 0 || sink == nullptr) throw std::runtime_error("cannot capture standard error");
    ::dup2(::fileno(sink), 2);
    std::fclose(sink);
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Ends the capture and gives the lines written.
  std::vector<std::string> lines() {
    restore();
    std::ifstream in(file_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::cerr.flush();
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }

  std::filesystem::path file_;
  int saved_ = -1;
};

// Interleaved samples scaled to [-1, 1].
inline std::vector<double> to_samples(const std::vector<std::byte>& bytes, const audio::OutputFormat& format) {
  const std::size_t width = format.bytes_per_sample();
  if (width == 0) throw std::runtime_error("unsupported sample format");
  std::vector<double> out(bytes.size() / width);
  const auto* raw = bytes.data();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto* at = raw + i * width;
    switch (format.sample) {
      case audio::SampleType::unsigned8: out[i] = (std::to_integer<int>(*at) - 128) / 128.0; break;
      case audio::SampleType::signed8: out[i] = static_cast<std::int8_t>(std::to_integer<int>(*at)) / 128.0; break;
      case audio::SampleType::unsigned16: {
        std::uint16_t v;
        std::memcpy(&v, at, 2);
        out[i] = (v - 32768.0) / 32768.0;
        break;
      }
      case audio::SampleType::signed16: {
        std::int16_t v;
        std::memcpy(&v, at, 2);
        out[i] = v / 32768.0;
        break;
      }
      case audio::SampleType::signed32: {
        std::int32_t v;
        std::memcpy(&v, at, 4);
        out[i] = v / 2147483648.0;
        break;
      }
      case audio::SampleType::float32: {
        float v;
        std::memcpy(&v, at, 4);
        out[i] = v;
        break;
      }
      case audio::SampleType::other: break;
    }
  }
  return out;
}

inline std::vector<std::byte> read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> raw{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::byte> out(raw.size());
  std::memcpy(out.data(), raw.data(), raw.size());
  return out;
}

// A signal of interleaved frames.
struct Signal {
  std::vector<double> samples;
  int channels = 2;
  int sample_rate = 48000;

  std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
  double at(std::size_t frame, int channel) const {
    return samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
  }
  std::size_t frames_in(std::chrono::microseconds span) const {
    return static_cast<std::size_t>(span.count() * sample_rate / 1'000'000);
  }

  // Sum of squares over frames [from, to).
  double energy(std::size_t from, std::size_t to) const {
    double sum = 0;
    to = std::min(to, frames());
    for (std::size_t f = from; f < to; ++f) {
      for (int c = 0; c < channels; ++c) sum += at(f, c) * at(f, c);
    }
    return sum;
  }
  double energy() const { return energy(0, frames()); }

  // First and last frame louder than `threshold`, if any.
  std::optional<std::size_t> first_loud(double threshold, std::size_t from = 0) const {
    for (std::size_t f = from; f < frames(); ++f) {
      for (int c = 0; c < channels; ++c) {
        if (std::abs(at(f, c)) > threshold) return f;
      }
    }
    return std::nullopt;
  }
  std::optional<std::size_t> last_loud(double threshold) const {
    for (std::size_t f = frames(); f-- > 0;) {
      for (int c = 0; c < channels; ++c) {
        if (std::abs(at(f, c)) > threshold) return f;
      }
    }
    return std::nullopt;
  }

  // This signal less `other` laid in from frame `offset` on.
  Signal minus(const Signal& other, std::size_t offset) const {
    Signal out = *this;
    const std::size_t n = std::min(other.frames(), frames() > offset ? frames() - offset : 0);
    for (std::size_t f = 0; f < n; ++f) {
      for (int c = 0; c < channels; ++c) {
        out.samples[(offset + f) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] -= other.at(f, c);
      }
    }
    return out;
  }
};

inline Signal to_signal(const std::vector<std::byte>& bytes, const audio::OutputFormat& format) {
  return Signal{to_samples(bytes, format), format.channels, format.sample_rate};
}

// Polls `done` until it holds or the timeout passes; for state that only a file shows.
template <class Done>
bool poll_until(Done done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tallowby::test
