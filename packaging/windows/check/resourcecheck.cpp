// Reads the resources of a built norvane-desk.exe back through the Windows API
// and checks the icon group, the manifest and the version information.
//   resourcecheck.exe PATH-TO-norvane-desk.exe
// The executable is 32-bit; it is opened as a data file, so this checker can be
// a 64-bit program.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const std::string &what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

// Converts to UTF-8 for printing: the first call only measures the result, and the second writes
// into a string of that size.
std::string narrow(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

// The on-disk layout of a group icon resource.
#pragma pack(push, 2)
struct GroupIconHeader
{
    WORD reserved;
    WORD type;
    WORD count;
};
// With two-byte packing an entry is 14 bytes and the header 6, matching the resource layout; the
// last field is the id of the RT_ICON resource holding the image.
struct GroupIconEntry
{
    BYTE width;
    BYTE height;
    BYTE colourCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInRes;
    WORD id;
};
#pragma pack(pop)

// Finds, loads and locks one resource; size is written only on success, and the pointer stays
// valid while the module is loaded, with nothing to release.
const void *resourceData(HMODULE module, LPCWSTR name, LPCWSTR type, DWORD *size)
{
    HRSRC info = FindResourceW(module, name, type);
    if (!info)
        return nullptr;
    HGLOBAL handle = LoadResource(module, info);
    if (!handle)
        return nullptr;
    *size = SizeofResource(module, info);
    return LockResource(handle);
}

void checkIcons(HMODULE module)
{
    DWORD size = 0;
    const auto *group = static_cast<const BYTE *>(resourceData(module, L"IDI_ICON1", RT_GROUP_ICON, &size));
    check(group != nullptr, "icon group \"IDI_ICON1\" found");
    if (!group)
        return;
    const auto *header = reinterpret_cast<const GroupIconHeader *>(group);
    // The group must hold the header plus every entry it announces; with 10 entries that is 6 + 10
    // × 14 = 146 bytes.
    const bool complete = size >= sizeof(GroupIconHeader)
                          && size >= sizeof(GroupIconHeader) + header->count * sizeof(GroupIconEntry);
    check(complete, "icon group is complete");
    if (!complete)
        return;
    check(header->type == 1, "icon group holds icons");
    check(header->count == 10, "icon group holds 10 images (has " + std::to_string(header->count) + ")");

    // Pairs of width and bit depth; heights are not in the set, so a non-square image of a listed
    // width would still match.
    const std::set<std::tuple<int, int>> expected = {
        {16, 4}, {16, 8}, {16, 32}, {32, 4}, {32, 8}, {32, 32}, {48, 4}, {48, 8}, {48, 32}, {128, 32},
    };
    std::set<std::tuple<int, int>> found;
    const auto *entries = reinterpret_cast<const GroupIconEntry *>(group + sizeof(GroupIconHeader));
    for (int i = 0; i < header->count; ++i) {
        const GroupIconEntry &entry = entries[i];
        // Zero in the entry means 256; the result is compared below with the bitmap header and the
        // decoded icon.
        const int width = entry.width ? entry.width : 256;
        const int height = entry.height ? entry.height : 256;
        const std::string name = std::to_string(width) + "x" + std::to_string(height) + " at "
                                 + std::to_string(entry.bitCount) + " bits";
        found.insert({width, entry.bitCount});
        DWORD imageSize = 0;
        const auto *image = static_cast<const BYTE *>(
            resourceData(module, MAKEINTRESOURCEW(entry.id), RT_ICON, &imageSize));
        // The RT_ICON resource named by the entry must exist and be exactly as long as the entry's
        // byte count says.
        if (!image || imageSize != entry.bytesInRes) {
            check(false, "image " + name + ": missing or of another size than its group entry says");
            continue;
        }
        // Every image here is a device-independent bitmap; its header must agree
        // with the group entry (the height counts the colour and the mask rows).
        const auto *bitmap = reinterpret_cast<const BITMAPINFOHEADER *>(image);
        const bool dib = imageSize >= sizeof(BITMAPINFOHEADER) && bitmap->biSize == sizeof(BITMAPINFOHEADER);
        // A 32-pixel image has a biHeight of 64 in its header, and its width and bit depth must
        // equal the entry's.
        if (!dib || bitmap->biWidth != width || bitmap->biHeight != 2 * height
            || bitmap->biBitCount != entry.bitCount) {
            check(false, "image " + name + ": its bitmap header does not match the group entry");
            continue;
        }
        HICON icon = CreateIconFromResourceEx(const_cast<BYTE *>(image), imageSize, TRUE, 0x00030000,
                                              width, height, LR_DEFAULTCOLOR);
        ICONINFO info = {};
        BITMAP colour = {};
        // Success means Windows built a colour bitmap of the expected width and height; a failing
        // step skips the rest, leaving later fields zero.
        const bool decoded = icon && GetIconInfo(icon, &info)
                             && GetObjectW(info.hbmColor, sizeof colour, &colour) == sizeof colour
                             && colour.bmWidth == width && colour.bmHeight == height;
        check(decoded, "image " + name + ": present, bitmap header matches, decodes to a "
                           + std::to_string(width) + "-pixel icon");
        // GetIconInfo creates the colour and mask bitmaps, which the caller must delete along with
        // the icon.
        if (info.hbmColor)
            DeleteObject(info.hbmColor);
        if (info.hbmMask)
            DeleteObject(info.hbmMask);
        if (icon)
            DestroyIcon(icon);
    }
    check(found == expected, "icon sizes and depths are 16, 32, 48 at 4, 8, 32 bits and 128 at 32 bits");

    // What Windows picks for the small and large system icon sizes.
    for (int pixels : {16, 32, 48}) {
        // Asks Windows which image of the group it would pick at this size; the pick passes only
        // if the chosen id belongs to an entry of exactly that width, so a scaled image fails.
        const int id = LookupIconIdFromDirectoryEx(const_cast<BYTE *>(group), TRUE, pixels, pixels,
                                                   LR_DEFAULTCOLOR);
        bool match = false;
        for (int i = 0; i < header->count; ++i)
            match = match || (entries[i].id == id && entries[i].width == pixels);
        check(match, "a " + std::to_string(pixels) + "-pixel image is chosen for " + std::to_string(pixels)
                         + " pixels");
    }
}

void checkManifest(HMODULE module)
{
    DWORD size = 0;
    const auto *data = static_cast<const char *>(
        resourceData(module, MAKEINTRESOURCEW(1), RT_MANIFEST, &size));
    check(data != nullptr && size > 0, "application manifest present as RT_MANIFEST 1");
    if (!data)
        return;
    const std::string text(data, size);
    // Each fragment is looked up on its own as a plain substring, so neither the order nor the
    // element it sits in is checked.
    for (const char *part : {"name=\"norvane-desk\"", "version=\"1.1.0.0\"", "processorArchitecture=\"X86\"",
                             "<description>Norvane - Orvelle</description>", "level=\"asInvoker\"",
                             "uiAccess=\"false\"", "name=\"Microsoft.Windows.Common-Controls\"",
                             "version=\"6.0.0.0\""})
        check(text.find(part) != std::string::npos, std::string("manifest has ") + part);
}

// Reads one string value from the StringFileInfo block named by the language and code page pair,
// or returns "<missing>" when the query fails.
std::wstring versionString(const std::vector<BYTE> &info, const wchar_t *block, const wchar_t *key)
{
    const std::wstring path = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + key;
    void *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || !value)
        return L"<missing>";
    std::wstring text(static_cast<const wchar_t *>(value), length);
    // The reported length can include the terminating zero; stripping trailing zeros lets the
    // value compare equal to a plain literal.
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

void checkVersion(const std::wstring &path)
{
    DWORD ignored = 0;
    // Zero means the file has no version resource or cannot be read; the out parameter is required
    // by the call but unused.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    check(size > 0, "version resource present");
    if (!size)
        return;
    std::vector<BYTE> info(size);
    check(GetFileVersionInfoW(path.c_str(), 0, size, info.data()) != 0, "version resource read");

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // The root path "\" yields the fixed-size block, and the length check guards the field reads
    // below.
    const bool haveFixed = VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length)
                           && fixed && length >= sizeof(VS_FIXEDFILEINFO);
    // The fixed block always starts with this signature; any other value means the block is not
    // version information.
    check(haveFixed && fixed->dwSignature == 0xFEEF04BD, "fixed version information present");
    if (haveFixed) {
        // The MS word holds the major part in its high half and the minor part in its low half, so
        // MAKELONG(1, 1) is 0x00010001, version 1.1; an LS of zero makes the last two parts 0.0.
        check(fixed->dwFileVersionMS == MAKELONG(1, 1) && fixed->dwFileVersionLS == 0,
              "file version 1.1.0.0");
        check(fixed->dwProductVersionMS == MAKELONG(1, 1) && fixed->dwProductVersionLS == 0,
              "product version 1.1.0.0");
        check(fixed->dwFileType == VFT_APP, "file type is an application");
    }

    struct Translation
    {
        WORD language;
        WORD codePage;
    } *translation = nullptr;
    // Only the first language and code page pair is used, even if the resource lists several.
    const bool haveTranslation = VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                                                reinterpret_cast<void **>(&translation), &length)
                                 && translation && length >= sizeof(Translation);
    check(haveTranslation, "version translation present");
    if (!haveTranslation)
        return;
    wchar_t block[9];
    // Eight hex digits name the string block, so language 0x0409 with code page 0x04B0 gives
    // "040904b0"; the array has room for these and the terminator.
    swprintf(block, 9, L"%04x%04x", translation->language, translation->codePage);

    const struct
    {
        const wchar_t *key;
        const wchar_t *value;
    } strings[] = {
        {L"FileDescription", L"Norvane - Orvelle"},
        {L"FileVersion", L"1.1.0.0"},
        {L"InternalName", L"norvane-desk"},
        {L"OriginalFilename", L"norvane-desk.exe"},
        {L"ProductName", L"Norvane"},
        {L"ProductVersion", L"1.1"},
        {L"CompanyName", L"Orvelle LLC"},
    };
    for (const auto &entry : strings) {
        const std::wstring value = versionString(info, block, entry.key);
        check(value == entry.value,
              narrow(entry.key) + " is \"" + narrow(entry.value) + "\" (read \"" + narrow(value) + "\")");
    }
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: resourcecheck PATH-TO-EXE\n");
        return 2;
    }
    const std::wstring path = argv[1];
    // Loads the file as data only: none of its code runs and no imports are resolved, and the
    // resource functions below read it through this handle.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    check(module != nullptr, "executable opened for its resources");
    if (!module)
        return 1;

    checkIcons(module);
    HICON icon = LoadIconW(module, L"IDI_ICON1");
    check(icon != nullptr, "LoadIconW finds \"IDI_ICON1\"");
    checkManifest(module);
    // Takes the path rather than the module, because the version functions read the file by name.
    checkVersion(path);
    FreeLibrary(module);

    std::printf("resource check: %d failure(s)\n", failures);
    return failures ? 1 : 0;
}
