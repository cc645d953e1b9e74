// Loading the module file and finding CreatePlugin in it: dlopen and dlsym
// on POSIX systems, LoadLibraryExW and GetProcAddress on Windows. The one
// place that knows the platform's loader; the host wrapper, the C library,
// the tool and the tests' host use it alike. Link with -ldl on C libraries
// that need it.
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
#if defined(__linux__)
#include <link.h>
#endif
#endif

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "velmorantix/create_plugin.hpp"

namespace velmorantix::host {

namespace detail {

#if defined(_WIN32)
// UTF-8 to UTF-16 and back; empty for text that does not convert.
inline std::wstring Widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
    return wide;
}

inline std::string Narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                            static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        narrow.data(), size, nullptr, nullptr);
    return narrow;
}

// The file a loaded DLL (or, for null, the program) is, as the system names
// it; empty when it cannot tell.
inline std::wstring FileOf(HMODULE module) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) {
            return {};
        }
        if (n < name.size()) {
            name.resize(n);
            return name;
        }
        name.resize(name.size() * 2);
    }
}
#else
// The path from the current folder, without its "." parts; ".." stays,
// since a link before it would lead elsewhere than a shortened path.
inline std::filesystem::path Absolute(const std::filesystem::path& path) {
    std::error_code failed;
    const std::filesystem::path full = std::filesystem::absolute(path, failed);
    if (failed) {
        return path;
    }
    std::filesystem::path clean;
    for (const auto& part : full) {
        if (part != ".") {
            clean /= part;
        }
    }
    return clean;
}
#endif

} // namespace detail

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

    // Loads the file at path (UTF-8 on Windows). A path with a folder in it
    // (a slash; on Windows a backslash or a drive too) is that file, from the
    // current folder when it is relative. A bare name is searched for by the
    // platform's loader: on POSIX systems as dlopen searches
    // (LD_LIBRARY_PATH, the calling program's or library's runpath, the
    // cache, the system folders); on Windows in the program's folder,
    // System32 and the folders the process added with AddDllDirectory, and
    // never in the current folder or on PATH (give .\name for the current
    // folder). On Windows the library's own imports come from its folder and
    // System32. On failure the object is empty and error() says why.
    explicit ModuleLibrary(const std::string& path, Unloading unloading = Unloading::WhenClosed) {
#if defined(_WIN32)
        const std::wstring wide = detail::Widen(path);
        if (wide.empty()) {
            error_ = "cannot load " + path + ": not a UTF-8 path";
            return;
        }
        if (NamesAFolder(path)) {
            // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR takes a full path only.
            std::error_code failed;
            const std::filesystem::path full = std::filesystem::absolute(wide, failed);
            handle_ =
                LoadLibraryExW(failed ? wide.c_str() : full.c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        } else {
            handle_ = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        }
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
            return;
        }
        path_ = LoadedFile(path);
#else
        // A relative path is made absolute here, so that it says where the
        // file is whatever the current folder becomes.
        const bool named = NamesAFolder(path);
        const std::string file = named ? detail::Absolute(path).string() : path;
        dlerror();
        const int stays = unloading == Unloading::Never ? RTLD_NODELETE : 0;
        handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | stays);
        if (handle_ == nullptr) {
            const char* why = dlerror();
            error_ = why != nullptr ? why : "cannot load " + path;
            return;
        }
        path_ = named ? file : LoadedFile(path);
#endif
    }

    ~ModuleLibrary() {
        Close();
    }

    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;
    ModuleLibrary(ModuleLibrary&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)),
          error_(std::move(other.error_)) {}
    ModuleLibrary& operator=(ModuleLibrary&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, nullptr);
            path_ = std::move(other.path_);
            error_ = std::move(other.error_);
        }
        return *this;
    }

    // An empty library whose error() is why: what a search that loaded
    // nothing gives.
    static ModuleLibrary NotLoaded(std::string why) {
        ModuleLibrary library;
        library.error_ = std::move(why);
        return library;
    }

    // Whether path names a file in a folder rather than a name for the
    // loader to search for.
    static bool NamesAFolder(const std::string& path) noexcept {
#if defined(_WIN32)
        return path.find_first_of("/\\:") != std::string::npos;
#else
        return path.find('/') != std::string::npos;
#endif
    }

    explicit operator bool() const noexcept {
        return handle_ != nullptr;
    }
    const std::string& error() const noexcept {
        return error_;
    }
    // The file the loader loaded, as an absolute path (UTF-8 on Windows):
    // for a bare name the file its search found. The name as given where the
    // system cannot tell; empty when nothing is loaded.
    const std::string& path() const noexcept {
        return path_;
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
        path_.clear();
    }

private:
#if defined(_WIN32)
    std::string LoadedFile(const std::string& named) const {
        const std::string file = detail::Narrow(detail::FileOf(handle_));
        return file.empty() ? named : file;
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
    // The file the loader's search found for a bare name: in the folder it
    // was found in, with the links and ".." of that folder's name (from a
    // runpath's $ORIGIN/.., say) resolved; for a file that was loaded
    // already, the one it was loaded as.
    std::string LoadedFile(const std::string& named) const {
#if defined(__linux__)
        link_map* map = nullptr;
        if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
            map->l_name != nullptr && map->l_name[0] != '\0') {
            const std::filesystem::path file = detail::Absolute(map->l_name);
            std::error_code failed;
            const auto folder = std::filesystem::weakly_canonical(file.parent_path(), failed);
            return (failed ? file : folder / file.filename()).string();
        }
#endif
        return named;
    }

    void* handle_ = nullptr;
#endif
    std::string path_;
    std::string error_;
};

} // namespace velmorantix::host
