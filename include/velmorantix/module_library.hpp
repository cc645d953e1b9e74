// Loading the module file and finding CreatePlugin in it: dlopen and dlsym
// on POSIX systems, LoadLibraryW and GetProcAddress on Windows. The one place
// that knows the platform's loader; the host wrapper and the tests' host use
// it alike. Link with -ldl on C libraries that need it.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>
#include <utility>

#include "velmorantix/create_plugin.hpp"

namespace velmorantix::host {

// A loaded library file. Not copyable; movable. Loading a file that is
// already loaded gives the same library, counted by the platform, and the
// object gives its count back when it goes: the file is unloaded when the
// last count goes, unless it was loaded to stay (Unloading::Never:
// RTLD_NODELETE, or a pinned DLL on Windows), when it stays for the life of
// the process.
class ModuleLibrary {
public:
    enum class Unloading { WhenClosed, Never };

    ModuleLibrary() = default;

    // Loads the file at path (UTF-8 on Windows). On failure the object is
    // empty and error() says why.
    explicit ModuleLibrary(const std::string& path, Unloading unloading = Unloading::WhenClosed) {
#if defined(_WIN32)
        const std::wstring wide = Widen(path);
        if (wide.empty()) {
            error_ = "cannot load " + path + ": not a UTF-8 path";
            return;
        }
        handle_ = LoadLibraryW(wide.c_str());
        if (handle_ == nullptr) {
            error_ = "cannot load " + path + ": " + SystemMessage(GetLastError());
            return;
        }
        HMODULE pinned = nullptr;
        if (unloading == Unloading::Never &&
            !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_PIN,
                                reinterpret_cast<LPCWSTR>(handle_), &pinned)) {
            error_ = "cannot keep " + path + " loaded: " + SystemMessage(GetLastError());
            Close();
        }
#else
        dlerror();
        const int stays = unloading == Unloading::Never ? RTLD_NODELETE : 0;
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | stays);
        if (handle_ == nullptr) {
            const char* why = dlerror();
            error_ = why != nullptr ? why : "cannot load " + path;
        }
#endif
    }

    ~ModuleLibrary() {
        Close();
    }

    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;
    ModuleLibrary(ModuleLibrary&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}
    ModuleLibrary& operator=(ModuleLibrary&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, nullptr);
            error_ = std::move(other.error_);
        }
        return *this;
    }

    explicit operator bool() const noexcept {
        return handle_ != nullptr;
    }
    const std::string& error() const noexcept {
        return error_;
    }

    // The module's CreatePlugin, or null with error() saying why.
    CreatePluginFn createPlugin() {
        if (handle_ == nullptr) {
            return nullptr;
        }
#if defined(_WIN32)
        const FARPROC symbol = GetProcAddress(handle_, kCreatePluginSymbol);
        if (symbol == nullptr) {
            error_ = std::string(kCreatePluginSymbol) + ": " + SystemMessage(GetLastError());
            return nullptr;
        }
        // Through the generic function type, which any function pointer may
        // be cast to and back from.
        return reinterpret_cast<CreatePluginFn>(reinterpret_cast<void (*)()>(symbol));
#else
        dlerror();
        void* symbol = dlsym(handle_, kCreatePluginSymbol);
        const char* why = dlerror();
        if (symbol == nullptr || why != nullptr) {
            error_ = why != nullptr ? why : std::string(kCreatePluginSymbol) + " is null";
            return nullptr;
        }
        return reinterpret_cast<CreatePluginFn>(symbol);
#endif
    }

    // Named before the wrapper's naming rule; hosts may call it so.
    // NOLINTNEXTLINE(readability-identifier-naming)
    void Close() noexcept {
        if (handle_ != nullptr) {
#if defined(_WIN32)
            FreeLibrary(std::exchange(handle_, nullptr));
#else
            dlclose(std::exchange(handle_, nullptr));
#endif
        }
    }

private:
#if defined(_WIN32)
    static std::wstring Widen(const std::string& text) {
        if (text.empty()) {
            return {};
        }
        const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0);
        if (size <= 0) {
            return {};
        }
        std::wstring wide(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                            static_cast<int>(text.size()), wide.data(), size);
        return wide;
    }

    static std::string SystemMessage(DWORD code) {
        char* text = nullptr;
        const DWORD length =
            FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
        std::string message = length != 0 && text != nullptr ? std::string(text, length)
                                                             : "error " + std::to_string(code);
        LocalFree(text);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                    message.back() == ' ' || message.back() == '.')) {
            message.pop_back();
        }
        return message;
    }

    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
    std::string error_;
};

} // namespace velmorantix::host
