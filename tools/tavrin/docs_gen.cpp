// The man page and the shell completions, generated from the commands'
// own definitions.
#include <algorithm>
#include <sstream>

#include "app.h"
#include "contract.h"
#include "core/context.h"
#include "core/options.h"

namespace tavrin_tool {
namespace {

// One shape serves options and positional arguments alike; which of the two it is shows in whether
// names is filled. Both completions look at choices first and at file only when there are none.
struct OptionInfo {
    std::vector<std::string> names;  // "-o", "--output"; empty for an argument
    std::string argument;            // the argument's name, or the option's value name
    std::string description;
    bool takesValue = false;
    bool required = false;             // an argument that must be given
    bool many = false;                 // an argument that takes any number
    bool file = false;                 // completes with file names
    std::vector<std::string> choices;  // completes with these words
};

// Holds copies of the texts, so it stays usable after the parser it was read from is gone.
struct CommandInfo {
    std::string name;
    std::string summary;
    std::string description;
    std::vector<OptionInfo> options;    // help included
    std::vector<OptionInfo> arguments;  // in order
};

std::vector<CommandInfo> Describe(const std::vector<std::unique_ptr<Command>>& commands) {
    std::vector<CommandInfo> all;
    for (const auto& c : commands) {
        if (c->Hidden()) {
            continue;
        }
        CommonValues values;
        const auto app = MakeApp(*c, values);
        CommandInfo info{c->Name(), c->Summary(), c->Description(), {}, {}};
        for (const CLI::Option* o : app->get_options()) {
            if (o->get_group().empty()) {
                continue;  // hidden: an earlier name still taken
            }
            OptionInfo oi;
            oi.description = o->get_description();
            oi.takesValue = o->get_expected_max() > 0;
            if (o->nonpositional()) {
                for (const auto& s : o->get_snames()) {
                    oi.names.push_back("-" + s);
                }
                for (const auto& l : o->get_lnames()) {
                    oi.names.push_back("--" + l);
                }
                oi.argument = o->get_option_text().empty() ? "VALUE" : o->get_option_text();
                // A choice's words, as its value's text lists them ("json|ndjson").
                const std::string& text = o->get_option_text();
                for (std::size_t at = 0; text.find('|') != std::string::npos && at <= text.size();) {
                    const std::size_t bar = std::min(text.find('|', at), text.size());
                    oi.choices.push_back(text.substr(at, bar - at));
                    at = bar + 1;
                }
                oi.file = oi.argument == "FILE" || oi.argument == "DIR";
                info.options.push_back(oi);
            } else {
                oi.argument = o->get_name();
                oi.takesValue = true;
                oi.required = o->get_required();
                oi.many = o->get_expected_max() > 1;
                oi.file = oi.argument == "FILE";
                oi.choices = c->ArgumentWords(oi.argument);
                info.arguments.push_back(oi);
            }
        }
        all.push_back(info);
    }
    return all;
}

// Text for roff: backslashes escaped, no line that begins with a control
// character.
std::string Roff(const std::string& text) {
    std::string out;
    // True at first because the text may be placed at the start of a line. When it lands in the
    // middle of one, the extra \& does no harm, as it prints nothing and has no width.
    bool lineStart = true;
    for (const char ch : text) {
        // roff reads a line that begins with "." or "'" as a request, so ".nf" in the text becomes
        // "\&.nf" and is printed.
        if (lineStart && (ch == '.' || ch == '\'')) {
            out += "\\&";
        }
        if (ch == '\\') {
            out += "\\e";
        } else if (ch == '-') {
            // A bare "-" may be set as a hyphen; "\-" gives the minus sign that option names need
            // when copied from the page.
            out += "\\-";
        } else {
            out += ch;
        }
        lineStart = ch == '\n';
    }
    return out;
}

// Help text laid out for a terminal ("  term  words", continued under the
// words; plain lines; blank lines between paragraphs) as roff paragraphs
// and tagged paragraphs, which man fills to the reader's width.
std::string Paragraphs(const std::string& text) {
    std::ostringstream m;
    std::istringstream in(text);
    // Collects the lines of one paragraph or of one term's words, joined by single blanks, until a
    // blank line, a new term or the end writes them out.
    std::string pending;
    const auto flush = [&]() {
        if (!pending.empty()) {
            m << Roff(pending) << "\n";
            pending.clear();
        }
    };
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) {
            flush();
            m << ".PP\n";
            continue;
        }
        const auto gap = line.find("  ", first);
        // "  0  success" has first 2 and gap 3: the term is "0" and "success" becomes pending. A
        // following line indented further is joined to it, since its first is not 2.
        if (first == 2 && gap != std::string::npos) {  // a term and its words
            flush();
            m << ".TP\n" << Roff(line.substr(first, gap - first)) << "\n";
            pending = line.substr(line.find_first_not_of(' ', gap));
            continue;
        }
        pending += (pending.empty() ? "" : " ") + line.substr(first);
    }
    // The last paragraph has no blank line or term after it to write it out.
    flush();
    return m.str();
}

// Puts between only between words: "-o" and "--output" with ", " give "-o, --output", and an empty
// list gives "".
std::string Join(const std::vector<std::string>& words, const std::string& between) {
    std::string out;
    for (const auto& w : words) {
        out += (out.empty() ? "" : between) + w;
    }
    return out;
}

// A description for zsh's _arguments: no brackets, colons or quotes.
std::string Zsh(std::string text) {
    // The text ends up inside a single-quoted 'name[description]:value:action', where these
    // characters would end the description, the field or the quotes. Each becomes one blank.
    for (char& ch : text) {
        if (ch == '[' || ch == ']' || ch == ':' || ch == '\'' || ch == '"' || ch == '`' || ch == '$' || ch == '\\') {
            ch = ' ';
        }
    }
    return text;
}

}  // namespace

std::string ManPage(const std::vector<std::unique_ptr<Command>>& commands) {
    std::ostringstream m;
    m << ".TH TAVRIN 1 \"\" \"tavrin " << TAVRIN_VERSION << "\" \"User Commands\"\n"
      << ".SH NAME\ntavrin \\- access URLs, request bodies, answers and downloads (download, get) of the "
         "stored-content service\n"
      << ".SH SYNOPSIS\n.B tavrin\n.I COMMAND\n[\\fIOPTIONS\\fR] [\\fIINPUT\\fR...]\n.br\n"
      << ".B tavrin help\n[\\fICOMMAND\\fR]\n"
      << ".SH DESCRIPTION\n"
      << "tavrin reads signed access URLs into object coordinates and access keys, builds the bodies of the "
         "service's URLs, fetch and batch requests, decodes its answers and merges batch records into one "
         "Range download per URL. Every command runs either instantiation of the library (\\-\\-unicode) "
         "with the same output.\n"
      << ".PP\n"
      << ".B download\n"
      << "fetches every record of a batch answer over HTTP into a file of its own, and\n"
      << ".B get\n"
      << "goes there from access URLs through the service's batch request; both print a JSON summary.\n";
    m << ".SH COMMANDS\n";
    for (const auto& c : Describe(commands)) {
        m << ".SS \"" << Roff(c.name);
        for (const auto& a : c.arguments) {
            const std::string shown = a.argument + (a.many ? "..." : "");
            m << " " << Roff(a.required ? shown : "[" + shown + "]");
        }
        m << "\"\n" << Roff(c.summary) << "\n";
        if (!c.description.empty()) {
            m << ".PP\n" << Roff(c.description) << "\n";
        }
        for (const auto& o : c.options) {
            m << ".TP\n.B " << Roff(Join(o.names, ", ")) << (o.takesValue ? " \\fI" + Roff(o.argument) + "\\fR" : "")
              << "\n"
              << Roff(o.description) << "\n";
        }
    }
    m << ".SH OUTPUT\n" << Paragraphs(kOutputContract);
    m << ".SH \"EXIT STATUS\"\n" << Paragraphs(kExitStatusWords);
    m << ".SH \"RESULT CODES\"\n" << Roff(kCodeWords) << "\n";
    m << ".SH EXAMPLES\n.nf\n"
      << Roff(
             "tavrin key --format ndjson < urls.txt | jq -r .key\n"
             "tavrin batch-request --body < urls.txt | curl -H 'Content-Type: application/json' --data-binary @- "
             "\"$(tavrin batch-request --url < "
             "urls.txt)\"\n"
             "tavrin decode batch answer.json | jq '.files | length'\n"
             "tavrin merge --format text answer.json\n"
             "tavrin get -o files < urls.txt\n")
      << ".fi\n";
    m << ".SH \"SEE ALSO\"\n"
      << ".BR curl (1),\n.BR jq (1),\n.BR wget2 (1)\n"
      << ".PP\n"
      << Roff(
             "download.md, in the tool's documentation (share/doc/tavrin under the prefix it is installed to; "
             "/usr/share/doc/tavrin from the Debian package): how download and get merge, fetch and write the "
             "records' files, their limits and faults, and how five common HTTP servers answer.")
      << "\n";
    return m.str();
}

// Returns a script whose function completes by position: a command name as the first word, then
// the value of the option before the cursor, then option names or files. Describe runs once, as
// the names are needed before the per-command cases.
std::string BashCompletion(const std::vector<std::unique_ptr<Command>>& commands) {
    const auto info = Describe(commands);
    std::vector<std::string> names;
    names.reserve(info.size());
    for (const auto& c : info) {
        names.push_back(c.name);
    }
    std::ostringstream b;
    b << "# bash completion for tavrin, generated by tavrin --print-completion bash\n"
      << "_tavrin() {\n"
      << "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\" opts=\"\"\n"
      << "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
      << "        COMPREPLY=($(compgen -W \"help " << Join(names, " ") << " --help --version\" -- \"$cur\"))\n"
      << "        return\n"
      << "    fi\n"
      << "    case \"${COMP_WORDS[1]}\" in\n"
      << "        help)\n"
      << "            COMPREPLY=($(compgen -W \"" << Join(names, " ") << "\" -- \"$cur\"))\n"
      << "            return ;;\n";
    for (const auto& c : info) {
        // Gathers every option name of the command while the value cases are written; it becomes
        // opts at the end of the branch.
        std::vector<std::string> all;
        b << "        " << c.name << ")\n            case \"$prev\" in\n";
        for (const auto& o : c.options) {
            all.insert(all.end(), o.names.begin(), o.names.end());
            // After a flag the next word is not its value, so it gets no case and falls through to
            // the general completion.
            if (!o.takesValue) {
                continue;
            }
            // The names form one shell pattern, such as "-o|--output)", so either spelling before
            // the cursor matches.
            b << "                " << Join(o.names, "|") << ")\n";
            if (!o.choices.empty()) {
                b << "                    COMPREPLY=($(compgen -W \"" << Join(o.choices, " ") << "\" -- \"$cur\"))\n";
            } else if (o.file) {
                b << "                    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
            } else {
                // An empty reply keeps file names from being offered for a value such as a number.
                b << "                    COMPREPLY=()\n";
            }
            // Without this return the code after esac would replace the reply just made.
            b << "                    return ;;\n";
        }
        b << "            esac\n";
        // The words of the first argument are offered only right after the command name, and not
        // when the current word begins with "-", which is left to the option names.
        if (!c.arguments.empty() && !c.arguments.front().choices.empty()) {
            b << "            if [ \"$COMP_CWORD\" -eq 2 ] && [[ \"$cur\" != -* ]]; then\n"
              << "                COMPREPLY=($(compgen -W \"" << Join(c.arguments.front().choices, " ")
              << "\" -- \"$cur\"))\n"
              << "                return\n"
              << "            fi\n";
        }
        b << "            opts=\"" << Join(all, " ") << "\" ;;\n";
    }
    // Reached when no case above returned: a word that begins with "-" completes from opts, any
    // other from file names.
    b << "    esac\n"
      << "    if [[ \"$cur\" == -* ]]; then\n"
      << "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
      << "    else\n"
      << "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      << "    fi\n"
      << "}\n"
      << "complete -F _tavrin tavrin\n";
    return b.str();
}

// Returns a script that describes the command names at the second word and otherwise hands the
// options and arguments of the chosen command to _arguments, one quoted specification each.
std::string ZshCompletion(const std::vector<std::unique_ptr<Command>>& commands) {
    const auto info = Describe(commands);
    std::ostringstream z;
    z << "#compdef tavrin\n# zsh completion for tavrin, generated by tavrin --print-completion zsh\n\n"
      << "_tavrin() {\n    local -a commands\n    commands=(\n";
    for (const auto& c : info) {
        // _describe splits each entry at the colon into name and description, which is why the
        // summary must hold no colon of its own.
        z << "        '" << c.name << ":" << Zsh(c.summary) << "'\n";
    }
    z << "    )\n"
      << "    if (( CURRENT == 2 )); then\n"
      << "        _describe 'command' commands\n"
      << "        return\n"
      << "    fi\n"
      << "    case $words[2] in\n"
      << "        help) _describe 'command' commands ;;\n";
    for (const auto& c : info) {
        z << "        " << c.name << ")\n            _arguments -s";
        for (const auto& o : c.options) {
            // Two names give '(-o --output)'{-o,--output}: the braces expand to one specification
            // per name, and the list in parentheses stops zsh from offering the other once one is
            // given. A lone name needs neither.
            const std::string names =
                o.names.size() > 1 ? "'(" + Join(o.names, " ") + ")'{" + Join(o.names, ",") + "}" : o.names.front();
            z << " \\\n                " << names << "'[" << Zsh(o.description) << "]";
            // Only an option with a value gets the ":name:action" part; with neither choices nor
            // files the action stays empty and zsh shows just the name.
            if (o.takesValue) {
                z << ":" << o.argument << ":";
                if (!o.choices.empty()) {
                    z << "(" << Join(o.choices, " ") << ")";
                } else if (o.file) {
                    z << "_files";
                }
            }
            // Closes the quote opened before the "[", so it is needed for flags as well.
            z << "'";
        }
        for (std::size_t i = 0; i < c.arguments.size(); ++i) {
            const auto& a = c.arguments[i];
            const bool last = i + 1 == c.arguments.size();
            z << " \\\n                '" << (last ? std::string("*") : std::to_string(i + 1)) << ":" << a.argument
              << ":";
            if (!a.choices.empty()) {
                z << "(" << Join(a.choices, " ") << ")";
            } else if (a.file) {
                z << "_files";
            }
            z << "'";
        }
        z << " ;;\n";
    }
    // zsh loads the file as the body of _tavrin on first use, so the file has to call the function
    // it has just defined for that first completion to give a result.
    z << "    esac\n}\n\n_tavrin \"$@\"\n";
    return z.str();
}

}  // namespace tavrin_tool
