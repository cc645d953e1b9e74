// The DLL as Windows sees it: the file's export and import tables read from
// its headers, and its version record through the version API that file
// properties and installers use.

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace velmorantix::testing {
namespace {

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

// The file's bytes and its section table, to find what a relative virtual
// address points at.
class PeFile {
public:
    explicit PeFile(const std::string& path) : bytes_(ReadBinaryFile(path)) {
        const auto* dos = At<IMAGE_DOS_HEADER>(0);
        if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) {
            return;
        }
        // e_lfanew is signed; a negative value becomes a huge offset here, which At refuses.
        nt_ = At<IMAGE_NT_HEADERS64>(static_cast<std::size_t>(dos->e_lfanew));
        // A 32-bit image has the same signature but a shorter optional header, so its data
        // directories would be read from the wrong place. Dropping nt_ back to null makes such a
        // file look like no PE file at all.
        if (nt_ == nullptr || nt_->Signature != IMAGE_NT_SIGNATURE ||
            nt_->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            nt_ = nullptr;
            return;
        }
        // The section table follows the optional header, whose size the file itself states. With
        // e_lfanew 0x80 and an optional header of 0xF0 bytes, it starts at 0x80 + 0x18 + 0xF0 =
        // 0x188.
        const std::size_t first = static_cast<std::size_t>(dos->e_lfanew) +
                                  offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                  nt_->FileHeader.SizeOfOptionalHeader;
        for (unsigned i = 0; i < nt_->FileHeader.NumberOfSections; ++i) {
            const auto* section =
                At<IMAGE_SECTION_HEADER>(first + i * sizeof(IMAGE_SECTION_HEADER));
            if (section != nullptr) {
                sections_.push_back(*section);
            }
        }
    }

    // Null unless both signatures and the 64-bit magic matched. The pointer leads into bytes_, so
    // it is valid only while this object lives.
    const IMAGE_NT_HEADERS64* headers() const { return nt_; }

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

    // Dereferences nt_, so headers() must have been found non-null first.
    const IMAGE_DATA_DIRECTORY& Directory(int which) const {
        return nt_->OptionalHeader.DataDirectory[which];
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

    // Owns the memory that nt_ and the pointers from At lead into; changing it after construction
    // would leave them dangling.
    std::string bytes_;
    const IMAGE_NT_HEADERS64* nt_ = nullptr;
    std::vector<IMAGE_SECTION_HEADER> sections_;
};

// DLL names are matched without regard to case on Windows, and import tables spell them either
// way. The unsigned char parameter keeps std::tolower from receiving a negative value.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The build's paths are ASCII.
std::wstring ModulePathWide() {
    const std::string path = VELMORANTIX_MODULE_PATH;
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

TEST(Dll, IsA64BitDllThatExportsCreatePluginAlone) {
    const PeFile dll(VELMORANTIX_MODULE_PATH);
    ASSERT_NE(dll.headers(), nullptr) << "not a 64-bit PE file";
    EXPECT_EQ(dll.headers()->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_NE(dll.headers()->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);

    const IMAGE_DATA_DIRECTORY& where = dll.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    const auto* exports = dll.AtAddress<IMAGE_EXPORT_DIRECTORY>(where.VirtualAddress);
    ASSERT_NE(exports, nullptr) << "no export table";
    // This name is the one stored in the export table, so renaming the file would not change it.
    EXPECT_EQ(dll.TextAt(exports->Name), "velmorantix.dll");
    // One function, exported by its plain C name (no decoration, no
    // ordinal-only entries).
    EXPECT_EQ(exports->NumberOfFunctions, 1u);
    // Asserted rather than expected, because names[0] is read below.
    ASSERT_EQ(exports->NumberOfNames, 1u);
    // AddressOfNames leads to an array of addresses, not to text, so each name takes a second
    // lookup.
    const auto* names = dll.AtAddress<DWORD>(exports->AddressOfNames);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(dll.TextAt(names[0]), "CreatePlugin");
}

TEST(Dll, NeedsOnlyWhatEveryWindowsHasBesideIt) {
    const PeFile dll(VELMORANTIX_MODULE_PATH);
    ASSERT_NE(dll.headers(), nullptr);
    const IMAGE_DATA_DIRECTORY& where = dll.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    const auto* entry = dll.AtAddress<IMAGE_IMPORT_DESCRIPTOR>(where.VirtualAddress);
    ASSERT_NE(entry, nullptr) << "no import table";
    std::set<std::string> imported;
    // The table has no count; a descriptor whose Name is zero ends it.
    for (; entry != nullptr && entry->Name != 0; ++entry) {
        imported.insert(Lower(dll.TextAt(entry->Name)));
    }
    // The C++ runtime is linked in: no libstdc++-6.dll, libgcc_s_seh-1.dll
    // or libwinpthread-1.dll for a host to ship.
    for (const std::string& name : imported) {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_TRUE(name == "kernel32.dll" || name == "msvcrt.dll" ||
                    name.rfind("api-ms-win-", 0) == 0)
            << "the DLL needs " << name;
    }
    // Also keeps an empty import list from passing, since the loop above would then check nothing.
    EXPECT_EQ(imported.count("kernel32.dll"), 1u);
}

// velmorantix.exe too runs from an unpacked ZIP with nothing beside it but
// the two DLLs: its imports are system DLLs alone.
TEST(ToolExe, IsA64BitProgramThatNeedsNoMinGWDll) {
    const PeFile exe(VELMORANTIX_TOOL_EXE_PATH);
    ASSERT_NE(exe.headers(), nullptr) << "not a 64-bit PE file";
    EXPECT_EQ(exe.headers()->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
    EXPECT_EQ(exe.headers()->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
    const IMAGE_DATA_DIRECTORY& where = exe.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    const auto* entry = exe.AtAddress<IMAGE_IMPORT_DESCRIPTOR>(where.VirtualAddress);
    ASSERT_NE(entry, nullptr) << "no import table";
    std::set<std::string> imported;
    for (; entry != nullptr && entry->Name != 0; ++entry) {
        imported.insert(Lower(exe.TextAt(entry->Name)));
    }
    // A wider list than the DLL's: the tool may also import advapi32.dll and bcrypt.dll.
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "advapi32.dll",
                                          "bcrypt.dll"};
    for (const std::string& name : imported) {
        EXPECT_TRUE(system.count(name) == 1 || name.rfind("api-ms-win-", 0) == 0)
            << "the tool needs " << name;
    }
    // It loads the module at run time, never at start.
    EXPECT_EQ(imported.count("velmorantix.dll"), 0u);
}

TEST(Dll, VersionRecordReadsOneZeroZeroOne) {
    const std::wstring path = ModulePathWide();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version record (error " << GetLastError() << ")";
    // The pointers VerQueryValueW hands out below lead into this buffer, so it must stay alive and
    // unresized to the end of the test.
    std::vector<char> record(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, record.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block "\" holds the fixed, numeric part of the record; its length is in bytes.
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // 1.0.0.1: major and minor in the high word pair, build and revision in
    // the low one.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    // Mirrors the record's layout, language before code page; the string table's key joins them in
    // the same order.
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

    // Returns a marker for an absent string, so that it shows up as a plain mismatch and the
    // remaining strings are still checked.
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
    // These strings are stored apart from the numeric fields above, so the two can disagree and
    // each needs its own check.
    EXPECT_EQ(value(L"FileVersion"), L"1, 0, 0, 1");
    EXPECT_EQ(value(L"ProductVersion"), L"1, 0, 0, 1");
    EXPECT_EQ(value(L"ProductName"), L"Velmorantix");
    EXPECT_EQ(value(L"FileDescription"), L"Cipher plug-in module");
    EXPECT_EQ(value(L"OriginalFilename"), L"velmorantix.dll");
}

} // namespace
} // namespace velmorantix::testing
