/*
 * Opens a WASAPI shared-mode stream and feeds it from a thread that the output owns. `open` starts
 * that thread, and the thread sets up COM and the device. The device's format comes back to the
 * caller through one promise. The finished output's address goes to the thread through a second
 * promise, and only then does the thread call `run`. `run` fills the device's buffer with the mix
 * each time the device's event fires, until the destructor sets `stop_`. After that the destructor
 * joins the thread and runs `on_close`.
 */
#include "platform/audio/wasapi_output.hpp"

// clang-format off
#include <windows.h>
#include <mmreg.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
// clang-format on

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/mpg123_decoder.hpp"

namespace tallowby::audio {
namespace {

using Result = AudioResult<std::unique_ptr<AudioOutput>>;

// 40 ms in the device's buffer: a chime starts promptly, and a busy machine does not starve it.
constexpr REFERENCE_TIME buffer_duration = 400'000;

template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }
  // Releases any interface already held, so a `Com` can be passed to several out-parameter calls
  // in turn without leaking.
  T** put() {
    reset();
    return &ptr_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (ptr_ != nullptr) ptr_->Release();
    ptr_ = nullptr;
  }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

struct Handle {
  HANDLE value = nullptr;
  explicit Handle(HANDLE h) : value(h) {}
  ~Handle() {
    if (value != nullptr) ::CloseHandle(value);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

std::string hresult(const char* what, HRESULT hr) {
  char text[64];
  std::snprintf(text, sizeof text, " (0x%08lX)", static_cast<unsigned long>(hr));
  return what + std::string(text);
}

// The subformat GUIDs share everything but their first field with the format tag.
bool is_subformat(const GUID& guid, WORD tag) {
  static constexpr GUID base = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
  GUID expected = base;
  // Only `Data1` changes: the format tag is placed there, and the result is compared whole.
  expected.Data1 = tag;
  return IsEqualGUID(guid, expected) != 0;
}

SampleType sample_type(const WAVEFORMATEX& format) {
  bool is_float = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  bool is_pcm = format.wFormatTag == WAVE_FORMAT_PCM;
  // The extensible fields are read only when `cbSize` says they are present. Without that check
  // the cast would read past a plain WAVEFORMATEX.
  if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
    const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    is_float = is_subformat(ext.SubFormat, WAVE_FORMAT_IEEE_FLOAT);
    is_pcm = is_subformat(ext.SubFormat, WAVE_FORMAT_PCM);
  }
  if (is_float && format.wBitsPerSample == 32) return SampleType::float32;
  if (is_pcm && format.wBitsPerSample == 8) return SampleType::unsigned8;
  if (is_pcm && format.wBitsPerSample == 16) return SampleType::signed16;
  if (is_pcm && format.wBitsPerSample == 32) return SampleType::signed32;  // 24 valid bits in 32 too
  return SampleType::other;
}

// One opened device stream, owned by the output's thread.
struct Stream {
  Com<IAudioClient> client;
  Com<IAudioRenderClient> render;
  // Auto-reset: each wait consumes one signal from the device.
  Handle ready{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  UINT32 buffer_frames = 0;
  OutputFormat format;
};

AudioResult<OutputFormat> open_stream(IMMDevice* device, Stream& stream) {
  using FormatResult = AudioResult<OutputFormat>;
  if (stream.ready.value == nullptr) return FormatResult::failure("cannot create an event");
  HRESULT hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, stream.client.put_void());
  if (FAILED(hr)) return FormatResult::failure(hresult("cannot activate the device", hr));
  WAVEFORMATEX* mix = nullptr;
  hr = stream.client->GetMixFormat(&mix);
  if (FAILED(hr)) return FormatResult::failure(hresult("the device has no mix format", hr));
  const OutputFormat format{static_cast<int>(mix->nSamplesPerSec), mix->nChannels, sample_type(*mix)};
  // The mixer writes `bytes_per_frame` bytes per frame, so it must match the device's block
  // alignment. For example, 2 channels of float32 need an nBlockAlign of 8.
  if (format.bytes_per_frame() == 0 || format.bytes_per_frame() != mix->nBlockAlign) {
    ::CoTaskMemFree(mix);
    return FormatResult::failure("the device mixes in a sample format we do not write");
  }
  // The periodicity must be 0 in shared mode. With EVENTCALLBACK, the device signals `ready` each
  // time buffer space frees up.
  hr = stream.client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, buffer_duration, 0, mix,
                                 nullptr);
  ::CoTaskMemFree(mix);
  if (FAILED(hr)) return FormatResult::failure(hresult("cannot open the device's stream", hr));
  // Assigning inside the condition leaves `hr` holding the first failing call's code. `||` skips
  // the calls that come after it.
  if (FAILED(hr = stream.client->SetEventHandle(stream.ready.value)) ||
      FAILED(hr = stream.client->GetBufferSize(&stream.buffer_frames)) ||
      FAILED(hr = stream.client->GetService(__uuidof(IAudioRenderClient), stream.render.put_void()))) {
    return FormatResult::failure(hresult("cannot set up the device's stream", hr));
  }
  stream.format = format;
  return format;
}

// The default render device, else the first active one that opens.
AudioResult<OutputFormat> open_some_device(Stream& stream) {
  using FormatResult = AudioResult<OutputFormat>;
  Com<IMMDeviceEnumerator> devices;
  HRESULT hr = ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  devices.put_void());
  if (FAILED(hr)) return FormatResult::failure(hresult("no audio device service", hr));

  std::string why = "no audio output device";
  // Reused for every device. `put()` releases the previous device before each new one is stored.
  Com<IMMDevice> device;
  if (SUCCEEDED(devices->GetDefaultAudioEndpoint(eRender, eConsole, device.put()))) {
    auto opened = open_stream(device.get(), stream);
    if (opened) return opened;
    // Only the default device's failure is kept. Failures in the loop below do not replace it.
    why = opened.error();
  }
  Com<IMMDeviceCollection> all;
  UINT count = 0;
  if (SUCCEEDED(devices->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, all.put())) &&
      SUCCEEDED(all->GetCount(&count))) {
    for (UINT i = 0; i < count; ++i) {
      if (FAILED(all->Item(i, device.put()))) continue;
      // Drops the interfaces left by a failed attempt before the next device is tried. The `ready`
      // event is reused.
      stream.client.reset();
      stream.render.reset();
      auto opened = open_stream(device.get(), stream);
      if (opened) return opened;
    }
  }
  return FormatResult::failure(why);
}

struct ComApartment {
  // CoUninitialize is paired only with a successful CoInitializeEx.
  const bool ok = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  ~ComApartment() {
    if (ok) ::CoUninitialize();
  }
};

class WasapiOutput final : public Mpg123Output {
 public:
  WasapiOutput(OutputFormat format, int voices, std::function<void()> on_close)
      : Mpg123Output(format, voices), on_close_(std::move(on_close)) {}

  ~WasapiOutput() override {
    ::SetEvent(stop_.value);
    if (thread_.joinable()) thread_.join();
    if (on_close_) on_close_();
  }
  WasapiOutput(const WasapiOutput&) = delete;
  WasapiOutput& operator=(const WasapiOutput&) = delete;

  // A lost device (unplugged, disabled) plays nothing more until the output is opened anew.
  bool play(const DecodedSound& sound) override { return alive_ && MixedOutput::play(sound); }
  int voices_playing() const override { return alive_ ? MixedOutput::voices_playing() : 0; }

  static Result open(int voices, std::function<void()> on_close) {
    std::promise<AudioResult<OutputFormat>> opened;
    std::promise<WasapiOutput*> owner;
    auto opened_future = opened.get_future();
    // The device lives and dies on this thread, in a COM apartment of its own.
    std::thread thread([&opened, owner_future = owner.get_future()]() mutable {
      ComApartment com;
      // Declared after `com`, so its interfaces are released before CoUninitialize runs.
      Stream stream;
      if (!com.ok) {
        opened.set_value(AudioResult<OutputFormat>::failure("cannot start COM"));
        return;
      }
      auto format = open_some_device(stream);
      const bool ok = static_cast<bool>(format);
      opened.set_value(std::move(format));
      if (!ok) return;
      WasapiOutput* self = nullptr;
      try {
        // If the owner promise is destroyed without a value, that surfaces here as
        // std::future_error.
        self = owner_future.get();
      } catch (const std::future_error&) {
        return;  // the output could not be made
      }
      // A null `self` means open gave up, and the device closes as the thread returns.
      if (self != nullptr) self->run(stream);
    });

    auto format = opened_future.get();
    if (!format) {
      // On failure the thread has already set `opened` and is returning, so the join is short.
      thread.join();
      return Result::failure(format.error());
    }
    std::unique_ptr<WasapiOutput> output;
    try {
      output = std::make_unique<WasapiOutput>(format.value(), voices, std::move(on_close));
    } catch (...) {
      // Tells the thread to return, then joins it before rethrowing. Destroying a joinable
      // std::thread would call std::terminate.
      owner.set_value(nullptr);
      thread.join();
      throw;
    }
    // Moved in before the pointer is released to the thread, so the destructor can always join it.
    output->thread_ = std::move(thread);
    owner.set_value(output.get());
    return std::unique_ptr<AudioOutput>(std::move(output));
  }

 private:
  void run(Stream& stream) {
    const std::size_t frame_bytes = format().bytes_per_frame();
    const auto fill = [&](UINT32 frames) {
      BYTE* data = nullptr;
      // GetBuffer is skipped when there is no room.
      if (frames == 0) return true;
      if (FAILED(stream.render->GetBuffer(frames, &data))) return false;
      // The mixer fills every byte that was asked for; for example, 480 frames of 8 bytes make
      // 3840 bytes.
      mixer().render(std::span(reinterpret_cast<std::byte*>(data), frames * frame_bytes));
      return SUCCEEDED(stream.render->ReleaseBuffer(frames, 0));
    };
    // The whole buffer is filled before Start, so the device opens on mixed sound rather than on
    // an empty buffer.
    if (!fill(stream.buffer_frames) || FAILED(stream.client->Start())) {
      alive_ = false;
      return;
    }
    const HANDLE wait_for[] = {stop_.value, stream.ready.value};
    for (;;) {
      // `stop_` comes first in the array, so it wins when both events are signalled. A wait
      // failure also ends the loop.
      const DWORD woke = ::WaitForMultipleObjects(2, wait_for, FALSE, INFINITE);
      if (woke != WAIT_OBJECT_0 + 1) break;
      UINT32 padding = 0;
      // Padding is what the device has queued but not yet played. With 1920 buffer frames and 480
      // queued, 1440 frames are written.
      if (FAILED(stream.client->GetCurrentPadding(&padding)) || !fill(stream.buffer_frames - padding)) {
        alive_ = false;
        break;
      }
    }
    stream.client->Stop();
  }

  std::function<void()> on_close_;
  // Manual-reset: once set, it stays signalled, so a stop cannot be missed even if the thread is
  // not waiting at that moment.
  Handle stop_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<bool> alive_{true};
  std::thread thread_;
};

}  // namespace

AudioResult<std::unique_ptr<AudioOutput>> open_wasapi_output(int voices, std::function<void()> on_close) {
  return WasapiOutput::open(voices, std::move(on_close));
}

}  // namespace tallowby::audio
