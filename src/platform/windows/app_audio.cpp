// Windows: processes from a Toolhelp snapshot; KaraFun's volume through the
// Core Audio sessions of the default output device, matched by process id.
// <windows.h> first: the other Win32 headers rely on its types. The blank line
// keeps clang-format from sorting them back.
#include <windows.h>

#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <tlhelp32.h>

#include <string>

#include "platform/app_audio.hpp"
#include "platform/windows/text.hpp"

namespace velmora::platform {

namespace {

// Owns one interface pointer and releases it on every way out of a scope.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Where a call that hands out an interface writes it.
  T** out() { return &p_; }
  void** outVoid() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

class WindowsAppAudio final : public AppAudio {
 public:
  std::set<std::uint32_t> processIds(std::string_view part) override {
    std::set<std::uint32_t> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
      std::string name = utf8(entry.szExeFile);
      for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (name.find(part) != std::string::npos) out.insert(entry.th32ProcessID);
    }
    CloseHandle(snap);
    return out;
  }

  AudioApplied kfApplyVolume(float level) override {
    auto karafun = karafunPIDs();
    if (karafun.empty()) return {};
    Com<IMMDeviceEnumerator> devices;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                devices.outVoid())) ||
        !devices)
      return {0, "no audio devices"};
    Com<IMMDevice> output;
    if (FAILED(devices->GetDefaultAudioEndpoint(eRender, eMultimedia, output.out())) || !output)
      return {0, "no default output"};
    Com<IAudioSessionManager2> manager;
    if (FAILED(output->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.outVoid())) || !manager)
      return {0, "no session manager"};
    Com<IAudioSessionEnumerator> sessions;
    if (FAILED(manager->GetSessionEnumerator(sessions.out())) || !sessions) return {0, "no sessions"};
    int count = 0;
    if (FAILED(sessions->GetCount(&count))) count = 0;
    int set = 0;
    for (int i = 0; i < count; ++i) {
      Com<IAudioSessionControl> control;
      if (FAILED(sessions->GetSession(i, control.out())) || !control) continue;
      Com<IAudioSessionControl2> control2;
      if (FAILED(control->QueryInterface(__uuidof(IAudioSessionControl2), control2.outVoid())) || !control2) continue;
      DWORD pid = 0;
      if (FAILED(control2->GetProcessId(&pid)) || !karafun.contains(pid)) continue;
      Com<ISimpleAudioVolume> volume;
      if (FAILED(control->QueryInterface(__uuidof(ISimpleAudioVolume), volume.outVoid())) || !volume) continue;
      // A session whose volume cannot be set did not get the level.
      if (SUCCEEDED(volume->SetMasterVolume(level, nullptr))) ++set;
    }
    return {set, ""};
  }

  void inAudioThread(const std::function<void()>& body) override {
    // A multithreaded apartment: the objects may be used from this thread
    // without a message loop. A thread already set up otherwise still works
    // in its own apartment, so a refusal here does not stop the body.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    body();
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

}  // namespace

std::unique_ptr<AppAudio> systemAppAudio() { return std::make_unique<WindowsAppAudio>(); }

}  // namespace velmora::platform
