// The shipped binaries (velmorantix.dll, velmorantix-host.dll,
// velmorantix.exe) as Windows sees them: the files' export and import
// tables, security flags and sections read from their headers, their version
// records through the version API that file properties and installers use,
// and the program's manifest as the loader reads it. The build's own bitness
// is what is checked: a 32-bit build's binaries are 32-bit throughout.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tools/windows/windows_api.hpp"

namespace velmorantix::testing {
namespace {

#if defined(_WIN64)
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr WORD kMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
#else
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
constexpr WORD kMagic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
#endif

// Checks a built DLL and a tool program as files on disk, without loading either. PeFile reads the
// whole file into memory once, verifies its signatures and copies its section headers; the tests
// then follow relative virtual addresses from the data directories to the export and import
// tables, each address being mapped to a file offset and bounds-checked. A failed check leaves
// headers() null, so a test has to assert on it before asking for a directory. The version test
// goes another way, through the Windows version API, whose results point into one buffer the test
// owns.
std::string ReadBinaryFile(const std::string& path) {
    // Binary mode matters on Windows, where text mode would rewrite line endings and shift the
    // offsets. A file that cannot be opened yields an empty string, which PeFile then reports as
    // null headers.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The file's bytes, its headers (the 32-bit or the 64-bit optional header)
// and its section table, to find what a relative virtual address points at.
class PeFile {
public:
    explicit PeFile(const std::string& path) : bytes_(ReadBinaryFile(path)) {
        const auto* dos = At<IMAGE_DOS_HEADER>(0);
        if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) {
            return;
        }
        const auto nt = static_cast<std::size_t>(dos->e_lfanew);
        const auto* signature = At<DWORD>(nt);
        const auto* file = At<IMAGE_FILE_HEADER>(nt + sizeof(DWORD));
        const std::size_t optional = nt + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
        const auto* magic = At<WORD>(optional);
        if (signature == nullptr || *signature != IMAGE_NT_SIGNATURE || file == nullptr ||
            magic == nullptr) {
            return;
        }
        file_ = *file;
        magic_ = *magic;
        if (magic_ == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            ReadOptional<IMAGE_OPTIONAL_HEADER64>(optional);
        } else if (magic_ == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
            ReadOptional<IMAGE_OPTIONAL_HEADER32>(optional);
        } else {
            return;
        }
        const std::size_t first = optional + file_.SizeOfOptionalHeader;
        for (unsigned i = 0; i < file_.NumberOfSections; ++i) {
            const auto* section =
                At<IMAGE_SECTION_HEADER>(first + i * sizeof(IMAGE_SECTION_HEADER));
            if (section != nullptr) {
                sections_.push_back(*section);
            }
        }
        valid_ = true;
    }

    bool valid() const { return valid_; }
    const IMAGE_FILE_HEADER& file() const { return file_; }
    WORD magic() const { return magic_; }
    WORD subsystem() const { return subsystem_; }
    WORD dllCharacteristics() const { return dllCharacteristics_; }
    const IMAGE_DATA_DIRECTORY& Directory(int which) const { return directories_.at(which); }

    // Turns an address in the loaded image into a place in the file. For a section at address
    // 0x3000 with its data at offset 0x1800, 0x3010 becomes 0x1810. The range test uses
    // SizeOfRawData, so an address in the part of a section that exists only in memory gives null,
    // as does one outside the sections.
    template <typename T> const T* AtAddress(DWORD rva) const {
        for (const IMAGE_SECTION_HEADER& s : sections_) {
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData) {
                return At<T>(rva - s.VirtualAddress + s.PointerToRawData);
            }
        }
        return nullptr;
    }

    // Reads up to the terminating zero, or to the end of the file if there is none. An address
    // that maps nowhere gives an empty string, so the caller's comparison fails instead of reading
    // through null.
    std::string TextAt(DWORD rva) const {
        const char* text = AtAddress<char>(rva);
        if (text == nullptr) {
            return {};
        }
        const char* end = bytes_.data() + bytes_.size();
        return {text, std::find(text, end, '\0')};
    }

    // A section's bytes as the file holds them, by its name; empty if there
    // is none. A name of more than eight characters is "/N" in the section
    // table, N its place in the string table after the symbols.
    std::string Section(const std::string& name) const {
        for (const IMAGE_SECTION_HEADER& s : sections_) {
            const char* raw = reinterpret_cast<const char*>(s.Name);
            std::string named(raw, strnlen(raw, IMAGE_SIZEOF_SHORT_NAME));
            if (named.starts_with("/")) {
                const std::size_t strings =
                    file_.PointerToSymbolTable +
                    std::size_t{file_.NumberOfSymbols} * IMAGE_SIZEOF_SYMBOL;
                const std::size_t at = strings + std::stoul(named.substr(1));
                named = at < bytes_.size() ? std::string(bytes_.c_str() + at) : std::string();
            }
            if (named == name &&
                s.PointerToRawData + std::size_t{s.SizeOfRawData} <= bytes_.size()) {
                return bytes_.substr(s.PointerToRawData,
                                     std::min<std::size_t>(s.Misc.VirtualSize, s.SizeOfRawData));
            }
        }
        return {};
    }

    std::set<std::string> Imports() const {
        std::set<std::string> imported;
        const IMAGE_DATA_DIRECTORY& where = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
        for (const auto* entry = AtAddress<IMAGE_IMPORT_DESCRIPTOR>(where.VirtualAddress);
             entry != nullptr && entry->Name != 0; ++entry) {
            std::string name = TextAt(entry->Name);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            imported.insert(name);
        }
        return imported;
    }

private:
    template <typename T> const T* At(std::size_t offset) const {
        // The first test keeps the subtraction from wrapping. In a 100-byte file a 64-byte
        // structure fits at offset 36 but not at 37.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
            return nullptr;
        }
        return reinterpret_cast<const T*>(bytes_.data() + offset);
    }

    template <typename Optional> void ReadOptional(std::size_t offset) {
        const auto* header = At<Optional>(offset);
        if (header == nullptr) {
            magic_ = 0;
            return;
        }
        subsystem_ = header->Subsystem;
        dllCharacteristics_ = header->DllCharacteristics;
        const auto count =
            std::min<std::size_t>(header->NumberOfRvaAndSizes, IMAGE_NUMBEROF_DIRECTORY_ENTRIES);
        std::copy_n(header->DataDirectory, count, directories_.begin());
    }

    std::string bytes_;
    bool valid_ = false;
    IMAGE_FILE_HEADER file_{};
    WORD magic_ = 0;
    WORD subsystem_ = 0;
    WORD dllCharacteristics_ = 0;
    std::array<IMAGE_DATA_DIRECTORY, IMAGE_NUMBEROF_DIRECTORY_ENTRIES> directories_{};
    std::vector<IMAGE_SECTION_HEADER> sections_;
};

// The build's paths are ASCII.
std::wstring Wide(const std::string& path) {
    return {path.begin(), path.end()};
}

// Four digits, highest first, with leading zeros kept: 0x0409 gives "0409". The string table's key
// needs this fixed width.
std::wstring Hex4(unsigned value) {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (int shift = 12; shift >= 0; shift -= 4) {
        text.push_back(digits[(value >> shift) & 15]);
    }
    return text;
}

struct Shipped {
    const char* path;
    const char* name;
    bool dll;
    const wchar_t* description;
};

const Shipped kShipped[] = {
    {VELMORANTIX_MODULE_PATH, "velmorantix.dll", true, L"Cipher plug-in module"},
    {VELMORANTIX_HOST_DLL_PATH, "velmorantix-host.dll", true,
     L"C interface to the Velmorantix module"},
    {VELMORANTIX_TOOL_EXE_PATH, "velmorantix.exe", false, L"Velmorantix command-line tool"},
};

TEST(Dll, ExportsCreatePluginAloneByItsPlainName) {
    const PeFile dll(VELMORANTIX_MODULE_PATH);
    ASSERT_TRUE(dll.valid()) << "not a PE file";
    EXPECT_EQ(dll.file().Machine, kMachine);
    EXPECT_EQ(dll.magic(), kMagic);
    EXPECT_NE(dll.file().Characteristics & IMAGE_FILE_DLL, 0);

    const IMAGE_DATA_DIRECTORY& where = dll.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    const auto* exports = dll.AtAddress<IMAGE_EXPORT_DIRECTORY>(where.VirtualAddress);
    ASSERT_NE(exports, nullptr) << "no export table";
    EXPECT_EQ(dll.TextAt(exports->Name), "velmorantix.dll");
    // One function, exported by its plain C name: no ordinal-only entries,
    // and on 32-bit x86 none of the decorations (_CreatePlugin,
    // CreatePlugin@0) a host asking GetProcAddress for "CreatePlugin"
    // would miss.
    EXPECT_EQ(exports->NumberOfFunctions, 1u);
    ASSERT_EQ(exports->NumberOfNames, 1u);
    const auto* names = dll.AtAddress<DWORD>(exports->AddressOfNames);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(dll.TextAt(names[0]), "CreatePlugin");
    HMODULE loaded = LoadLibraryW(Wide(VELMORANTIX_MODULE_PATH).c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(GetProcAddress(loaded, "CreatePlugin"), nullptr);
    FreeLibrary(loaded);
}

// The C++ runtime is linked in: no libstdc++-6.dll, libgcc_s_seh-1.dll (or
// on 32-bit libgcc_s_dw2-1.dll) or libwinpthread-1.dll for anyone to ship,
// and the program loads the module at run time, never at its start.
TEST(ShippedBinaries, NeedOnlyWhatEveryWindowsHas) {
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "advapi32.dll",
                                          "bcrypt.dll"};
    for (const Shipped& shipped : kShipped) {
        SCOPED_TRACE(shipped.name);
        const PeFile binary(shipped.path);
        ASSERT_TRUE(binary.valid());
        EXPECT_EQ(binary.file().Machine, kMachine);
        EXPECT_EQ(binary.file().Characteristics & IMAGE_FILE_DLL ? true : false, shipped.dll);
        const std::set<std::string> imported = binary.Imports();
        ASSERT_FALSE(imported.empty()) << "no import table";
        EXPECT_EQ(imported.count("kernel32.dll"), 1u);
        for (const std::string& name : imported) {
            const bool allowed = shipped.dll ? name == "kernel32.dll" || name == "msvcrt.dll"
                                             : system.count(name) == 1;
            EXPECT_TRUE(allowed || name.rfind("api-ms-win-", 0) == 0) << "it needs " << name;
        }
        if (!shipped.dll) {
            EXPECT_EQ(binary.subsystem(), IMAGE_SUBSYSTEM_WINDOWS_CUI);
        }
    }
}

// Address space layout randomisation (with the relocations it needs), no
// execution of data, and on 64-bit the high-entropy addresses.
TEST(ShippedBinaries, CarryAslrAndDep) {
    WORD wanted = IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
    if (kMagic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        wanted |= IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA;
    }
    for (const Shipped& shipped : kShipped) {
        SCOPED_TRACE(shipped.name);
        const PeFile binary(shipped.path);
        ASSERT_TRUE(binary.valid());
        EXPECT_EQ(binary.dllCharacteristics() & wanted, wanted);
        EXPECT_EQ(binary.file().Characteristics & IMAGE_FILE_RELOCS_STRIPPED, 0);
        EXPECT_NE(binary.Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC).Size, 0u);
    }
}

// Stripped: no symbols and no DWARF sections; the debug information is in
// NAME.debug, which the .gnu_debuglink section names (its name, padded to
// four bytes, then its checksum).
TEST(ShippedBinaries, AreStrippedAndNameTheirDebugFile) {
    for (const Shipped& shipped : kShipped) {
        SCOPED_TRACE(shipped.name);
        const PeFile binary(shipped.path);
        ASSERT_TRUE(binary.valid());
        EXPECT_EQ(binary.file().NumberOfSymbols, 0u);
        EXPECT_EQ(binary.Section(".debug_info"), "");
        const std::string link = binary.Section(".gnu_debuglink");
        ASSERT_GE(link.size(), 8u) << "no .gnu_debuglink section";
        EXPECT_EQ(std::string(link.c_str()), std::string(shipped.name) + ".debug");
        const PeFile debug(std::string(shipped.path) + ".debug");
        EXPECT_TRUE(debug.valid()) << "no " << shipped.name << ".debug beside it";
        EXPECT_NE(debug.file().NumberOfSymbols, 0u) << "the debug file has no symbols";
        EXPECT_NE(debug.Section(".debug_info"), "") << "the debug file has no DWARF";
    }
}

// The version record of each, 1.0.0.1, with the company and copyright a
// file's properties show.
TEST(ShippedBinaries, HaveAVersionRecordOfOneZeroZeroOne) {
    for (const Shipped& shipped : kShipped) {
        SCOPED_TRACE(shipped.name);
        const std::wstring path = Wide(shipped.path);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_NE(size, 0u) << "no version record (error " << GetLastError() << ")";
        std::vector<char> record(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, record.data()));

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(
            VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        // 1.0.0.1: major and minor in the high word pair, build and revision
        // in the low one.
        EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
        EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(shipped.dll ? VFT_DLL : VFT_APP));

        struct Translation {
            WORD language;
            WORD codePage;
        };
        Translation* translations = nullptr;
        ASSERT_TRUE(VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation",
                                   reinterpret_cast<void**>(&translations), &length));
        ASSERT_GE(length, sizeof(Translation));
        const std::wstring block = L"\\StringFileInfo\\" + Hex4(translations[0].language) +
                                   Hex4(translations[0].codePage) + L"\\";
        const auto value = [&](const wchar_t* name) -> std::wstring {
            wchar_t* text = nullptr;
            UINT chars = 0;
            const std::wstring query = block + name;
            if (!VerQueryValueW(record.data(), query.c_str(), reinterpret_cast<void**>(&text),
                                &chars) ||
                text == nullptr) {
                return L"(missing)";
            }
            return text;
        };
        EXPECT_EQ(value(L"FileVersion"), L"1, 0, 0, 1");
        EXPECT_EQ(value(L"ProductVersion"), L"1, 0, 0, 1");
        EXPECT_EQ(value(L"ProductName"), L"Velmorantix");
        EXPECT_EQ(value(L"FileDescription"), shipped.description);
        EXPECT_EQ(value(L"OriginalFilename"), Wide(shipped.name));
        EXPECT_EQ(value(L"CompanyName"), L"The Velmorantix authors");
        EXPECT_EQ(value(L"LegalCopyright"), L"Copyright (c) 2026 The Velmorantix authors");
    }
}

// The manifest Windows reads as the program starts: it runs as whoever
// starts it (no elevation prompt), with UTF-8 as its code page, and may
// reach paths past the classic limit.
TEST(ToolExe, HasAManifestForUtf8LongPathsAndTheInvokersRights) {
    HMODULE exe = LoadLibraryExW(Wide(VELMORANTIX_TOOL_EXE_PATH).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(exe, nullptr) << "error " << GetLastError();
    HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_NE(found, nullptr) << "no manifest";
    HGLOBAL loaded = LoadResource(exe, found);
    const auto* text = static_cast<const char*>(LockResource(loaded));
    ASSERT_NE(text, nullptr);
    const std::string manifest(text, SizeofResource(exe, found));
    FreeLibrary(exe);
    for (
        const char* setting :
        {R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
         R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)",
         R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)"}) {
        EXPECT_NE(manifest.find(setting), std::string::npos) << "the manifest lacks " << setting;
    }
}

} // namespace
} // namespace velmorantix::testing
