#include "request.h"

#include <algorithm>

#include "core/library.h"
#include "core/messages.h"
#include "core/table.h"
#include "core/text.h"

namespace tavrin_tool {
bool KeepInputs(Context& c, const std::vector<std::string>& args, const std::string& what,
                std::vector<KeptInput>& inputs) {
    return ForEachInput(c, args, what, [&](const InputLine& in) {
        inputs.push_back({std::string(in.text), in.line});
        return true;
    });
}

void RequestParts::Declare(CLI::App& app, bool withURL) {
    auto* body =
        app.add_flag("--body", bodyOnly, "print only the body, raw (for curl --data-binary @-; not with --url)");
    if (withURL) {
        auto* url = app.add_flag("--url", urlOnly, "print only the request URL, raw (not with --body)");
        // Said in the help in words; the parser's own note is left out.
        url->excludes(body)->option_text(" ");
        body->excludes(url)->option_text(" ");
    }
}

void WriteRequest(Context& c, const RequestParts& parts, const std::string* url, const std::string& body) {
    if (parts.bodyOnly || parts.urlOnly) {
        c.out.Write(RepairUtf8(parts.bodyOnly ? body : *url));
        c.out.Put('\n');
        return;
    }
    if (c.format == Format::kText) {
        if (url != nullptr) {
            c.out.Write("POST " + Cell(*url) + "\n\n");
        }
        c.out.Write(RepairUtf8(body));
        c.out.Put('\n');
        return;
    }
    JsonOut j(c.out, c.Pretty());
    j.StartObject();
    j.Key("url");
    if (url != nullptr) {
        j.String(*url);
    } else {
        j.Null();
    }
    j.Member("body", body);
    j.EndObject();
    j.EndValue();
}

void WarnOfHosts(const Context& c, const std::vector<KeptInput>& urls, const std::string& requestURL) {
    std::vector<std::string> hosts;
    for (const auto& u : urls) {
        const std::string h(UrlHost(u.text));
        if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) {
            hosts.push_back(h);
        }
    }
    if (hosts.size() < 2) {
        return;
    }
    std::string named;
    for (std::size_t i = 0; i < hosts.size() && i < 3; ++i) {
        named += (i ? ", " : "") + (hosts[i].empty() ? std::string("(none)") : Shown(hosts[i]));
    }
    if (hosts.size() > 3) {
        named += ", ...";
    }
    c.Warn("the access URLs name " + std::to_string(hosts.size()) + " hosts (" + named +
           "); the whole request goes to the first one's: " + Shown(requestURL));
}

Refusal ExplainRequestFailure(const Context& c, const std::vector<KeptInput>& urls, long code) {
    // The library's own reading of the URLs names the one it refused.
    for (const auto& u : urls) {
        if (!u.text.empty() && RequestFault(u.text) == UrlFault::kNoMarker) {
            c.Complain(u.Where(), "it lacks \"api/v1/rep?\"", code);
            return {u.text, u.line, "it lacks \"api/v1/rep?\"", CodeName(code)};
        }
    }
    for (const auto& u : urls) {
        std::string_view value;
        if (!u.text.empty() && RequestFault(u.text, &value) == UrlFault::kBadRequestElement) {
            const std::string reason = "its \"e\" value \"" + Shown(value) + "\" is not an unsigned integer";
            c.Complain(u.Where(), reason, code);
            return {u.text, u.line, reason, CodeName(code)};
        }
    }
    c.Complain("access URLs", "every access URL is empty: there is no server", code);
    return {"access URLs", 0, "every access URL is empty: there is no server", CodeName(code)};
}

void WriteRequestRefusal(Context& c, const RequestParts& parts, const Refusal& refusal) {
    if (parts.bodyOnly || parts.urlOnly) {
        return;  // raw parts for curl: nothing rather than a body that is none
    }
    WriteRefusal(c, refusal, false, [](JsonOut& j) {
        j.Key("url");
        j.Null();
        j.Key("body");
        j.Null();
    });
}

int FinishRequest(Context& c, const RequestParts& parts, const std::vector<KeptInput>& urls, long r,
                  const std::string& requestURL, const std::string& body) {
    if (r != tavrin::kOk) {
        WriteRequestRefusal(c, parts, ExplainRequestFailure(c, urls, r));
        return kExitBadInput;
    }
    WarnOfHosts(c, urls, requestURL);
    WriteRequest(c, parts, &requestURL, body);
    return kExitOk;
}

}  // namespace tavrin_tool
