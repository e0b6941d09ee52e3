// Exercises the product's Win32 units (data protection, window raise, session)
// on a real Windows API: built with mingw-w64 and run under wine on Linux.
// Prints every step and exits non-zero when one fails.

#include "platform/win32/dpapi.h"
#include "platform/win32/session.h"
#include "platform/win32/windowpos.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Count of failed checks across all sections; main turns any non-zero count into exit status 1.
int failures = 0;

void check(bool ok, const std::string &what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

// The protected block of the Remote Desktop password: the UTF-16LE code units
// of the password, then zeros up to 512 bytes.
constexpr size_t PasswordBlockSize = 512;

// Lays out a password as the protected block: unit i goes to bytes 2i (low) and 2i+1 (high), and
// the rest stays zero. For u"ab" the block starts 61 00 62 00, followed by 508 zero bytes.
Bytes passwordBlock(const std::u16string &password)
{
    Bytes block(PasswordBlockSize, 0);
    // Units past 256 are dropped, since unit 256 would need bytes 512 and 513; a 256-unit password
    // fills the block with no zero unit after it.
    for (size_t i = 0; i < password.size() && 2 * i + 1 < block.size(); ++i) {
        block[2 * i] = static_cast<unsigned char>(password[i] & 0xff);
        block[2 * i + 1] = static_cast<unsigned char>(password[i] >> 8);
    }
    return block;
}

// Writes two lower-case digits per byte, high nibble first, so 0xA5 becomes "a5" and the text is
// exactly twice the byte count.
std::string lowerHex(const Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// Inverse of lowerHex that accepts only lower-case digits and an even length; it returns false at
// the first bad pair, leaving bytes holding the pairs decoded so far.
bool fromHex(const std::string &text, Bytes &bytes)
{
    auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    bytes.clear();
    if (text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]);
        const int low = value(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return true;
}

// The description a blob carries, read through the raw API.
std::wstring descriptionOf(const Bytes &blob)
{
    DATA_BLOB in = {static_cast<DWORD>(blob.size()), const_cast<BYTE *>(blob.data())};
    DATA_BLOB out = {0, nullptr};
    LPWSTR description = nullptr;
    // The raw API hands back the description only when it opens the blob, so the decrypted data
    // comes along too; it and the description are both freed with LocalFree.
    if (!CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return L"<cannot open>";
    LocalFree(out.pbData);
    std::wstring text = description ? description : L"<none>";
    LocalFree(description);
    return text;
}

// Round trip of arbitrary UTF-8 data without a description, plus what callers rely on: no
// plaintext inside the blob, a fresh blob on each call, and empty input.
void checkRoundTrip()
{
    const std::string secret = "S3cret!x \xd0\x9f\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"; // UTF-8, as settings store it
    const Bytes data(secret.begin(), secret.end());
    Bytes blob;
    check(Dpapi::protect(data, nullptr, CRYPTPROTECT_UI_FORBIDDEN, blob) && !blob.empty(),
          "protect " + std::to_string(data.size()) + " UTF-8 bytes without description");
    // std::search returns end only when the data bytes never occur as one contiguous run inside
    // the blob.
    check(blob.size() > data.size() && blob.end() == std::search(blob.begin(), blob.end(), data.begin(), data.end()),
          "the blob (" + std::to_string(blob.size()) + " bytes) does not hold the data in the clear");
    Bytes back;
    check(Dpapi::unprotect(blob, CRYPTPROTECT_UI_FORBIDDEN, back) && back == data, "unprotect gives the bytes back");

    Bytes second;
    Dpapi::protect(data, nullptr, CRYPTPROTECT_UI_FORBIDDEN, second);
    check(!second.empty() && second != blob, "protecting the same bytes twice gives different blobs");

    // An empty remembered password.
    Bytes empty;
    // Empty input must still give a non-empty blob, and opening that blob must yield zero bytes
    // rather than fail.
    check(Dpapi::protect(Bytes(), nullptr, CRYPTPROTECT_UI_FORBIDDEN, empty) && !empty.empty()
              && Dpapi::unprotect(empty, CRYPTPROTECT_UI_FORBIDDEN, back) && back.empty(),
          "empty data round trip");
}

// Uses the blob of a password block, as the product makes them: its middle lies
// in the encrypted data whatever the implementation's header looks like.
void checkCorruptBlobs()
{
    const Bytes data = passwordBlock(u"password");
    Bytes blob;
    if (!Dpapi::protect(data, L"PWD", CRYPTPROTECT_UI_FORBIDDEN, blob)) {
        check(false, "protect for the corruption checks");
        return;
    }
    struct Case
    {
        const char *name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    Bytes flippedLast = blob;
    flippedLast.back() ^= 0x01;
    cases.push_back({"last byte flipped", flippedLast});
    Bytes flippedMiddle = blob;
    // Flips the high bit here and the low bit of the last byte, so both ends of a byte are
    // exercised.
    flippedMiddle[blob.size() / 2] ^= 0x80;
    cases.push_back({"middle byte flipped", flippedMiddle});
    cases.push_back({"truncated by one byte", Bytes(blob.begin(), blob.end() - 1)});
    cases.push_back({"first half only", Bytes(blob.begin(), blob.begin() + blob.size() / 2)});
    cases.push_back({"empty", Bytes()});
    cases.push_back({"the unprotected block", data});
    for (const Case &c : cases) {
        // Starts non-empty so the check can see that a refused blob also clears the output.
        Bytes out = {'x'};
        const bool opened = Dpapi::unprotect(c.bytes, CRYPTPROTECT_UI_FORBIDDEN, out);
        check(!opened && out.empty(), std::string("corrupt blob refused: ") + c.name);
    }
}

// Checks one password end to end: block layout, protection with the description "PWD", hex text
// and back, the description in the blob, and the units recovered from the opened block.
void checkPasswordBlock(const char *name, const std::u16string &password)
{
    const std::string label = std::string("password block, ") + name + " (" + std::to_string(password.size())
                              + " units): ";
    const Bytes block = passwordBlock(password);
    bool layout = block.size() == PasswordBlockSize;
    for (size_t i = 0; layout && i < password.size(); ++i)
        layout = block[2 * i] == (password[i] & 0xff) && block[2 * i + 1] == (password[i] >> 8);
    // Every byte from the one after the last unit through byte 511 must be zero; for the empty
    // password that is all 512 bytes.
    for (size_t i = 2 * password.size(); layout && i < block.size(); ++i)
        layout = block[i] == 0;
    check(layout, label + "512 bytes, UTF-16LE units then zeros");

    Bytes blob;
    const bool protectedOk = Dpapi::protect(block, L"PWD", CRYPTPROTECT_UI_FORBIDDEN, blob);
    check(protectedOk && !blob.empty(), label + "protected with description \"PWD\"");
    if (!protectedOk)
        return;

    const std::string hex = lowerHex(blob);
    // Starts false for empty text, so an empty hex string fails even though the loop finds no bad
    // digit.
    bool lower = !hex.empty();
    for (char c : hex)
        lower = lower && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    check(lower && hex.size() % 2 == 0 && hex.size() == 2 * blob.size(),
          label + "hex text of " + std::to_string(hex.size()) + " lower-case digits");

    Bytes fromText;
    Bytes back;
    // Opens the blob decoded from the text rather than the original, which proves the hex form
    // alone carries everything.
    check(fromHex(hex, fromText) && fromText == blob && Dpapi::unprotect(fromText, CRYPTPROTECT_UI_FORBIDDEN, back)
              && back == block,
          label + "hex text opens to the exact 512 bytes");
    check(descriptionOf(blob) == L"PWD", label + "blob carries the description \"PWD\"");

    std::u16string recovered;
    // Reads units until the first zero unit or the end of the block; the 256-unit password has no
    // terminator and ends only at byte 512.
    for (size_t i = 0; i + 1 < back.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(back[i] | back[i + 1] << 8);
        if (unit == 0)
            break;
        recovered += unit;
    }
    check(recovered == password, label + "password read back unchanged");
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// Walks top-level windows from the top of the z-order down and reports which of the two comes
// first; it returns false when neither is found.
bool isAbove(HWND upper, HWND lower)
{
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
        if (h == upper)
            return true;
        if (h == lower)
            return false;
    }
    return false;
}

void checkWindowPos()
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"NorvaneCheckWindow";
    RegisterClassW(&windowClass);
    const DWORD style = WS_OVERLAPPEDWINDOW & ~WS_MAXIMIZEBOX;
    HWND ours = CreateWindowExW(0, windowClass.lpszClassName, L"Norvane", style, 40, 50, 300, 200, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
    HWND other = CreateWindowExW(0, windowClass.lpszClassName, L"Other", style, 60, 70, 300, 200, nullptr,
                                 nullptr, windowClass.hInstance, nullptr);
    check(ours && other, "two real top-level windows created");
    if (!ours || !other)
        return;
    ShowWindow(ours, SW_SHOWNOACTIVATE);
    ShowWindow(other, SW_SHOWNOACTIVATE);
    // Forces a known starting order without activating either window, so the raise below has to
    // move ours up.
    SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    check(isAbove(other, ours), "the other window starts in front");

    RECT before = {};
    GetWindowRect(ours, &before);
    // Hides the window before the raise, so the same call is shown to make it visible again.
    ShowWindow(ours, SW_HIDE);
    WindowPos::bringToFront(ours);
    RECT after = {};
    GetWindowRect(ours, &after);
    check(isAbove(ours, other), "bringToFront puts our window in front of the other");
    check(IsWindowVisible(ours) != FALSE, "bringToFront shows a hidden window");
    check((GetWindowLongW(ours, GWL_EXSTYLE) & WS_EX_TOPMOST) == 0, "our window does not stay always on top");
    check(EqualRect(&before, &after) != FALSE, "position and size unchanged");

    // A null handle must be ignored: the order, visibility and topmost state of the other window
    // stay as they were.
    WindowPos::bringToFront(nullptr);
    check(isAbove(ours, other) && IsWindowVisible(other) && (GetWindowLongW(other, GWL_EXSTYLE) & WS_EX_TOPMOST) == 0,
          "bringToFront with a null handle changes nothing");
    DestroyWindow(other);
    DestroyWindow(ours);
}

void checkSession()
{
    unsigned long id = 0xffffffff;
    const bool found = Session::currentSessionId(id);
    DWORD expected = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &expected);
    check(found && id == expected, "session id found (" + std::to_string(id) + ")");

    const std::wstring user = Session::currentUserName();
    // The buffer starts zeroed, so an unset USERNAME compares as an empty name and fails against
    // the non-empty one; the comparison ignores case.
    wchar_t variable[256] = {};
    GetEnvironmentVariableW(L"USERNAME", variable, 256);
    check(!user.empty() && _wcsicmp(user.c_str(), variable) == 0, "user name found and matches USERNAME");
}

} // namespace

int main()
{
    std::printf("-- data protection round trip\n");
    checkRoundTrip();
    std::printf("-- corrupt blobs\n");
    checkCorruptBlobs();
    std::printf("-- 512-byte password block\n");
    checkPasswordBlock("empty", u"");
    checkPasswordBlock("ASCII", u"S3cret!x");
    checkPasswordBlock("Cyrillic", u"\u041f\u0430\u0440\u043e\u043b\u044c-\u0451\u0401-42");
    std::u16string longest;
    // Builds exactly 256 units, the most the block holds: odd positions carry a non-ASCII unit,
    // and even ones cycle through lower-case letters, so i = 0 gives 'a' and i = 2 gives 'c'.
    for (int i = 0; i < 256; ++i)
        longest += static_cast<char16_t>(i % 2 ? u'\u0436' : u'a' + i % 26);
    checkPasswordBlock("256 units", longest);
    std::printf("-- window raise\n");
    checkWindowPos();
    std::printf("-- session\n");
    checkSession();

    std::printf("platform check: %d failure(s)\n", failures);
    return failures ? 1 : 0;
}
