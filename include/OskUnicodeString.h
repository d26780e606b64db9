// OskUnicodeString: a small stand-in for the platform's Unicode string class.
//
// Text is held as UTF-16 code units; one code unit is one character, and all
// positions and lengths count code units. The real platform library can take
// this header's place: the URL services library uses only the operations
// declared here.
#pragma once

#if defined(_MSVC_LANG)
#if _MSVC_LANG < 201703L
#error "TavrinURLServices needs C++17 or later (/std:c++17)"
#endif
#elif __cplusplus < 201703L
#error "TavrinURLServices needs C++17 or later (-std=c++17)"
// GCC and Clang go on after #error; this missing header stops them before the
// C++17 below gives a page of parse errors.
#include <TavrinURLServices needs C++17>
#endif

#include <cstdint>
#include <string>
#include <string_view>

#if defined(_WIN32)
#if defined(OSK_SYSTS_BUILDING)
#define OSK_SYSTS_API __declspec(dllexport)
#else
#define OSK_SYSTS_API __declspec(dllimport)
#endif
#else
#define OSK_SYSTS_API __attribute__((visibility("default")))
#endif

// One character of an OskUnicodeString.
class OSK_SYSTS_API OskUnicodeChar {
public:
    constexpr OskUnicodeChar() noexcept = default;
    constexpr explicit OskUnicodeChar(char16_t unit) noexcept : unit_(unit) {}

    // U+0000..U+007F convert to themselves; every other character converts to
    // a byte of 0x80 or more (never to an ASCII character).
    operator char() const noexcept;

    constexpr char16_t Unit() const noexcept { return unit_; }

private:
    char16_t unit_ = 0;
};

class OSK_SYSTS_API OskUnicodeString {
public:
    OskUnicodeString() noexcept;
    OskUnicodeString(const OskUnicodeString& other);
    OskUnicodeString(OskUnicodeString&& other) noexcept;
    ~OskUnicodeString();

    // Reads a NUL-terminated UTF-8 text (ASCII is a subset). Every malformed
    // byte becomes U+FFFD. A null pointer gives the empty string.
    OskUnicodeString(const char* utf8);  // NOLINT(google-explicit-constructor)
    explicit OskUnicodeString(std::u16string_view units);
    explicit OskUnicodeString(std::u16string&& units) noexcept;

    OskUnicodeString& operator=(const OskUnicodeString& other);
    OskUnicodeString& operator=(OskUnicodeString&& other) noexcept;
    OskUnicodeString& operator=(const char* utf8);

    OskUnicodeString& operator+=(const OskUnicodeString& other);
    OskUnicodeString& operator+=(const char* utf8);

    // The character at index; U+0000 outside the text.
    OskUnicodeChar operator[](unsigned long long index) const noexcept;

    // Number of UTF-16 code units (at most INT_MAX is reported).
    int GetLengthInChar() const noexcept;

    // Index of the first occurrence of what at or after start (a negative
    // start counts as 0), or -1 when there is none.
    int FindPosition(const OskUnicodeString& what, int start) const noexcept;

    // Up to length characters from start, clipped to the text; empty for a
    // start outside the text or a negative length.
    OskUnicodeString SubString(int start, int length) const;

    // Case mapping of the ASCII letters and the Latin-1 letters (U+00C0 to
    // U+00FE, without U+00D7 and U+00F7, and U+00FF <-> U+0178). Other
    // characters, among them U+00DF and U+00B5, are left as they are.
    void ToLower() noexcept;
    void ToUpper() noexcept;

    // format "%I64u": the string becomes the decimal text of value; returns 0.
    // Any other format: returns -1 and leaves the string unchanged.
    int BuildFromNum(unsigned long long value, const char* format);

    // format "%ull": a text of 1 to 20 ASCII digits whose value fits in 64
    // bits is stored in *target and 0 is returned. Anything else (empty text,
    // a sign, another character, a larger value, another format, a null
    // target) returns -1 and leaves *target unchanged.
    int ConvertToNum(unsigned long long* target, const char* format) const noexcept;

    // Conversion to UTF-8; an unpaired surrogate becomes U+FFFD.
    std::string ToUTF8() const;

    // Direct read access to the code units.
    std::u16string_view View() const noexcept { return units_; }

    friend OSK_SYSTS_API bool operator==(const OskUnicodeString& a, const OskUnicodeString& b) noexcept;
    friend OSK_SYSTS_API bool operator!=(const OskUnicodeString& a, const OskUnicodeString& b) noexcept;
    friend OSK_SYSTS_API bool operator!=(const OskUnicodeString& a, const char* b);
    friend OSK_SYSTS_API bool operator<(const OskUnicodeString& a, const OskUnicodeString& b) noexcept;
    friend OSK_SYSTS_API OskUnicodeString operator+(const OskUnicodeString& a, const OskUnicodeString& b);
    friend OSK_SYSTS_API OskUnicodeString operator+(const OskUnicodeString& a, const char* b);
    friend OSK_SYSTS_API OskUnicodeString operator+(const char* a, const OskUnicodeString& b);

private:
    std::u16string units_;
};
