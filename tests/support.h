// Shared helpers of the tests: both string types, texts in and out, and a way
// into the class's private operations.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <TavrinURLServices.h>

using StringTypes = ::testing::Types<std::string, OskUnicodeString>;

// Makes a T from UTF-8 text.
template <class T>
T Make(const std::string& utf8) {
    if constexpr (std::is_same_v<T, std::string>) {
        return utf8;
    } else {
        return T(utf8.c_str());
    }
}

// UTF-8 text of a T.
inline std::string Utf8(const std::string& s) {
    return s;
}
inline std::string Utf8(const OskUnicodeString& s) {
    return s.ToUTF8();
}

template <class T>
std::vector<T> MakeAll(const std::vector<std::string>& texts) {
    std::vector<T> out;
    for (const auto& t : texts) {
        out.push_back(Make<T>(t));
    }
    return out;
}

// Reaches the private operations and tables of TavrinURLServices<T>.
struct TavrinURLServicesTestAccess {
    template <class T>
    using S = TavrinURLServices<T>;
    template <class T>
    using EField = typename S<T>::EField;

    template <class T>
    static bool GetURLField(const T& pair, unsigned mask, EField<T>& field, T& value) {
        return S<T>::GetURLField(pair, mask, field, value);
    }
    template <class T>
    static T GetJSONField(const T& pair, unsigned mask) {
        return S<T>::GetJSONField(pair, mask);
    }
    template <class T>
    static int GetJSONPropertyValue(const T& json, unsigned limit, unsigned namePos, unsigned nameLen) {
        return S<T>::GetJSONPropertyValue(json, limit, namePos, nameLen);
    }
    template <class T>
    static int Search(const T& json, unsigned start, int& end, EField<T> field) {
        return S<T>::SearchJSONPropertyInScope(json, start, end, field);
    }
    template <class T>
    static int NextObject(const T& json, unsigned start, int& end, unsigned previous) {
        return S<T>::GetJSONNextArrayObject(json, start, end, previous);
    }
    template <class T>
    static unsigned CopyStrings(const T& json, unsigned start, int& end, T* const* targets) {
        return S<T>::CopyJSONPropertyStringValuesInScope(json, start, end, targets);
    }
    template <class T>
    static unsigned CopyNumbers(const T& json, unsigned start, int& end,
                                std::optional<unsigned long long>* const* targets) {
        return S<T>::CopyJSONPropertyNumberValuesInScope(json, start, end, targets);
    }
    template <class T>
    static const T* JSONField() {
        return S<T>::s_JSONField;
    }
    template <class T>
    static const std::uint32_t* JSONFieldLen() {
        return S<T>::s_JSONFieldLen;
    }
    template <class T>
    static const T* URLField() {
        return S<T>::s_URLField;
    }
    template <class T>
    static const bool* NumericField() {
        return S<T>::s_NumericField;
    }
    template <class T>
    static const bool* ArrayField() {
        return S<T>::s_ArrayField;
    }
};

using Access = TavrinURLServicesTestAccess;

// Answers damaged as transport and bugs damage them: sample cut after every
// step characters, then count copies of it with one to five characters each
// replaced by brackets, quotes, colons, commas, backslashes and the like.
inline std::vector<std::string> CutAndGarbled(const std::string& sample, std::size_t step, int count, unsigned seed) {
    std::vector<std::string> answers;
    for (std::size_t n = 0; n <= sample.size(); n += step) {
        answers.push_back(sample.substr(0, n));
    }
    std::mt19937 rng(seed);
    const char noise[] = "{}[]\",:\\ -0a";
    for (int i = 0; i < count; ++i) {
        std::string garbled = sample;
        for (int k = 0; k < 1 + i % 5; ++k) {
            garbled[rng() % garbled.size()] = noise[rng() % (sizeof noise - 1)];
        }
        answers.push_back(garbled);
    }
    return answers;
}

// The whole of one file of examples/.
inline std::string ReadExample(const std::string& name) {
    std::ifstream in(std::string(TAVRIN_EXAMPLES_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
