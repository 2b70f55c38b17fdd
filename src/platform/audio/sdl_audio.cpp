#include "platform/audio/sdl_audio.hpp"

#include <SDL.h>
#include <SDL_mixer.h>

#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/audio/mixed_output.hpp"

namespace tallowby::audio {
namespace {

// About 21 ms at 48 kHz: prompt starts without waking the mixer too often.
constexpr int chunk_frames = 1024;

// Asked for when the driver cannot tell a device's own format: the chime's own, which the
// device may still change (every change is allowed when opening).
SDL_AudioSpec fallback_spec() {
  SDL_AudioSpec spec{};
  spec.freq = 48000;
  spec.format = AUDIO_S16SYS;
  spec.channels = 2;
  return spec;
}

SDL_AudioSpec usable(SDL_AudioSpec spec) {
  const SDL_AudioSpec fallback = fallback_spec();
  if (spec.freq <= 0) spec.freq = fallback.freq;
  if (spec.channels == 0) spec.channels = fallback.channels;
  if (spec.format == 0) spec.format = fallback.format;
  return spec;
}

SampleType sample_type(Uint16 format) {
  switch (format) {
    case AUDIO_U8: return SampleType::unsigned8;
    case AUDIO_S8: return SampleType::signed8;
    case AUDIO_U16SYS: return SampleType::unsigned16;
    case AUDIO_S16SYS: return SampleType::signed16;
    case AUDIO_S32SYS: return SampleType::signed32;
    case AUDIO_F32SYS: return SampleType::float32;
    default: return SampleType::other;
  }
}

struct CloseStream {
  void operator()(SDL_RWops* stream) const { SDL_RWclose(stream); }
};
using Stream = std::unique_ptr<SDL_RWops, CloseStream>;

bool open_mixer(const SDL_AudioSpec& spec, const char* device) {
  return Mix_OpenAudioDevice(spec.freq, spec.format, spec.channels, chunk_frames, device,
                             SDL_AUDIO_ALLOW_ANY_CHANGE) == 0;
}

// The default device in its own format, else the first listed device that opens in its own.
bool open_some_device(std::string& why) {
  SDL_AudioSpec own{};
  char* name = nullptr;
  if (SDL_GetDefaultAudioInfo(&name, &own, 0) == 0) {
    SDL_free(name);
  } else {
    own = fallback_spec();
  }
  if (open_mixer(usable(own), nullptr)) return true;
  why = Mix_GetError();

  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* listed = SDL_GetAudioDeviceName(i, 0);
    if (listed == nullptr) continue;
    const std::string device = listed;  // the list may be refreshed while opening
    SDL_AudioSpec spec{};
    if (SDL_GetAudioDeviceSpec(i, 0, &spec) != 0) spec = fallback_spec();
    if (open_mixer(usable(spec), device.c_str())) return true;
  }
  return false;
}

// Our own voices, mixed under a limiter in the mixer's music hook: the mixer's channels add
// overlapping sounds with a hard clip, which a burst of chimes turns into distortion.
class SdlOutput final : public MixedOutput {
 public:
  SdlOutput(OutputFormat format, int voices, bool& open_flag) : MixedOutput(format, voices), open_flag_(open_flag) {
    Mix_HookMusic(&SdlOutput::fill, this);
  }

  ~SdlOutput() override {
    // Returns with the device's callback not running, and it will not call us again.
    Mix_HookMusic(nullptr, nullptr);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    open_flag_ = false;
  }

  AudioResult<DecodedSound> decode_mp3(std::span<const std::byte> mp3) override {
    if (mp3.empty()) return AudioResult<DecodedSound>::failure("no MP3 data");
    if (mp3.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      return AudioResult<DecodedSound>::failure("MP3 data too large");
    }
    const Stream stream{SDL_RWFromConstMem(mp3.data(), static_cast<int>(mp3.size()))};
    if (!stream) return AudioResult<DecodedSound>::failure(SDL_GetError());
    // Decodes the whole stream and converts it to the mixer's format. The stream stays ours:
    // the mixer leaks it when it does not recognise the data.
    Mix_Chunk* chunk = Mix_LoadWAV_RW(stream.get(), 0);
    if (chunk == nullptr) return AudioResult<DecodedSound>::failure(Mix_GetError());

    DecodedSound sound{format(), {}};
    const auto* first = reinterpret_cast<const std::byte*>(chunk->abuf);
    sound.samples.assign(first, first + chunk->alen);
    Mix_FreeChunk(chunk);
    if (sound.frames() == 0) return AudioResult<DecodedSound>::failure("the MP3 holds no audio");
    return sound;
  }

 private:
  // The mixer hands the hook its buffer already set to silence; the hook writes all of it.
  static void SDLCALL fill(void* self, Uint8* stream, int len) {
    if (len <= 0) return;
    static_cast<SdlOutput*>(self)->mixer().render(
        std::span(reinterpret_cast<std::byte*>(stream), static_cast<std::size_t>(len)));
  }

  bool& open_flag_;
};

class SdlAudio final : public AudioSystem {
 public:
  // Loads the MP3 decoder up front; if it is missing, decoding says so.
  SdlAudio() { Mix_Init(MIX_INIT_MP3); }
  ~SdlAudio() override { Mix_Quit(); }

  AudioResult<std::unique_ptr<AudioOutput>> open_output(int voices) override {
    using Result = AudioResult<std::unique_ptr<AudioOutput>>;
    // SDL_mixer has one mixer per process.
    if (output_open_) return Result::failure("an output is already open");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Result::failure(SDL_GetError());
    std::string why;
    if (!open_some_device(why)) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return Result::failure(why);
    }
    // Every voice is ours (SdlOutput); the mixer's own channels stay unused.
    Mix_AllocateChannels(0);

    int rate = 0;
    int channels = 0;
    Uint16 format = 0;
    Mix_QuerySpec(&rate, &format, &channels);
    output_open_ = true;
    return std::unique_ptr<AudioOutput>(
        std::make_unique<SdlOutput>(OutputFormat{rate, channels, sample_type(format)}, voices, output_open_));
  }

  // SDL frees its per-thread error text only for threads it started itself.
  void release_calling_thread() noexcept override { SDL_TLSCleanup(); }

 private:
  bool output_open_ = false;
};

}  // namespace

std::unique_ptr<AudioSystem> make_sdl_audio() { return std::make_unique<SdlAudio>(); }

}  // namespace tallowby::audio
