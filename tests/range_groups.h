// Merged entries and their batch records, made from Range values, for the
// tests of answer splitting.
#pragma once

#include <string>
#include <vector>

#include "support.h"

namespace range_groups {

template <class T>
using Record = typename TavrinURLServices<T>::DynamicURLOnObject;
template <class T>
using Entry = typename TavrinURLServices<T>::MergedURLOnObjects;

template <class T>
Record<T> RangeRecord(const std::string& range, unsigned long long element) {
    Record<T> r;
    r.url = Make<T>("u");
    r.element = element;
    r.headers.push_back({Make<T>("Range"), Make<T>("bytes=" + range)});
    return r;
}

// A batch with one record per range, after a record of another URL, and the
// group of all of them.
template <class T>
struct Group {
    std::vector<Record<T>> batch;
    Entry<T> entry;
};

template <class T>
Group<T> GroupOf(const std::vector<std::string>& ranges) {
    Group<T> g;
    g.batch.push_back(RangeRecord<T>("0-0", 99));
    g.batch.back().url = Make<T>("other");
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        g.batch.push_back(RangeRecord<T>(ranges[i], i));
        g.entry.objects.push_back({i, i + 1});
    }
    g.entry.url = Make<T>("u");
    g.entry.headers.push_back({Make<T>("Range"), Make<T>("bytes=" + ranges.front())});
    return g;
}

}  // namespace range_groups
