#include "app.h"

#include <algorithm>

#include "contract.h"
#include "core/context.h"

namespace tavrin_tool {

namespace {

// text cut into lines of at most width characters, at blanks.
std::string Wrapped(const std::string& text, std::size_t width) {
    std::string out;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        // At the last word find gives npos, which min turns into the end of the text; at then
        // becomes size + 1 and ends the loop.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        // The 1 is the blank that would join the word: at width 5, "aa bb" fits exactly and "cc"
        // starts a new line. A word longer than width is kept whole on a line of its own.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    return out + line + "\n";
}

}  // namespace

std::string MainHelp(const std::vector<std::unique_ptr<Command>>& commands) {
    std::string help =
        "tavrin: read access URLs, build request bodies, decode and merge the service's answers, and download\n"
        "the records' files (download, get).\n\n"
        "Usage: tavrin COMMAND [OPTIONS] [INPUT...]\n"
        "       tavrin help [COMMAND] | --help | --version\n\n"
        "Commands:\n";
    std::size_t width = 0;
    for (const auto& c : commands) {
        width = std::max(width, c->Name().size());
    }
    for (const auto& c : commands) {
        if (!c->Hidden()) {
            help += "  " + c->Name() + std::string(width - c->Name().size() + 2, ' ') + c->Summary() + "\n";
        }
    }
    help += "\n";
    help += kOutputContract;
    help += "\n";
    help += kExitStatusWords;
    help += "\n";
    help += Wrapped(kCodeWords, 100);
    help +=
        "\nAlso: tavrin --print-man-page [FILE] and tavrin --print-completion bash|zsh [FILE] write what\n"
        "cmake --install puts in place.\n";
    return help;
}

namespace {

// Edits from a to b: insertions, deletions, substitutions and swaps of two
// neighbouring letters ("kye" is one edit from "key").
std::size_t Distance(const std::string& a, const std::string& b) {
    // Three rows are enough, since a cell looks back two rows at most, and that only for a swap.
    std::vector<std::size_t> before(b.size() + 1);  // row i - 2
    std::vector<std::size_t> last(b.size() + 1);    // row i - 1
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        last[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (a[i - 1] == b[j - 1] ? 0U : 1U)});
            // At i = 3 and j = 3 of "kye" and "key" the last two letters are crossed, so the cost
            // is before[1] + 1 = 0 + 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

}  // namespace

std::string NearestCommand(const std::string& name, const std::vector<std::unique_ptr<Command>>& commands) {
    // Every command that name begins, "fetch" giving fetch-compatible and
    // fetch-request; else the closest in spelling, when at most half its
    // letters differ.
    std::vector<std::string> prefixed;
    std::string best;
    std::size_t bestDistance = 0;
    for (const auto& c : commands) {
        if (c->Hidden()) {
            continue;
        }
        if (!name.empty() && c->Name().rfind(name, 0) == 0) {
            prefixed.push_back(c->Name());
        }
        const std::size_t d = Distance(name, c->Name());
        // Strictly less, so on a tie the earlier command stays.
        if (best.empty() || d < bestDistance) {
            best = c->Name();
            bestDistance = d;
        }
    }
    if (!prefixed.empty()) {
        std::string all;
        for (std::size_t i = 0; i < prefixed.size(); ++i) {
            all += (i == 0 ? "" : i + 1 == prefixed.size() ? "\" or \"" : "\", \"") + prefixed[i];
        }
        return all;
    }
    // "kye" is 1 edit from "key", and 2 <= 3 accepts it; 2 edits would give 4 > 3 and an empty
    // result.
    return bestDistance * 2 <= std::max(name.size(), best.size()) ? best : std::string();
}

}  // namespace tavrin_tool
