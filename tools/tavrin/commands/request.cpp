/*
 * Carries the shared steps of a request builder: gathering inputs, declaring the raw-part flags,
 * and writing either the built request or its refusal. KeepInputs runs first and keeps the
 * position of each input, so that a later failure can be traced back by index. After the build,
 * FinishBuiltRequest warns about mixed hosts and then writes, while a failure goes through
 * ExplainRefusedRequest to WriteRequestRefusal. RequestParts is consulted on both paths, so raw
 * output never mixes with JSON.
 */
#include "request.h"

#include <algorithm>

#include "core/messages.h"
#include "core/table.h"
#include "core/text.h"

namespace tavrin_tool {
bool KeepInputs(Context& c, const std::vector<std::string>& args, const std::string& what,
                std::vector<KeptInput>& inputs) {
    return ForEachInput(c, args, what, [&](const InputLine& in) {
        // The text is copied so that it outlasts the callback. Returning true for every line means
        // no input is judged at this stage.
        inputs.push_back({std::string(in.text), in.line});
        return true;
    });
}

void RequestParts::Declare(CLI::App& app, bool withURL) {
    auto* body =
        app.add_flag("--body", bodyOnly, "print only the body, raw (for curl --data-binary @-; not with --url)");
    // Without withURL the flag does not exist and urlOnly stays false, on which a command that has
    // no URL relies in WriteRequest.
    if (withURL) {
        auto* url = app.add_flag("--url", urlOnly, "print only the request URL, raw (not with --body)");
        // Said in the help in words; the parser's own note is left out.
        url->excludes(body)->option_text(" ");
        body->excludes(url)->option_text(" ");
    }
}

void WriteRequest(Context& c, const RequestParts& parts, const std::string* url, const std::string& body) {
    if (parts.bodyOnly || parts.urlOnly) {
        // url is dereferenced without a test when only the URL is wanted, so a caller that passes
        // null must not have offered --url.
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
        // A linear search instead of a set keeps the hosts in the order first seen, so the first
        // one named belongs to the first URL. An empty host counts as one too.
        if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) {
            hosts.push_back(h);
        }
    }
    if (hosts.size() < 2) {
        return;
    }
    std::string named;
    // At most three are named while the count stays exact: hosts a, b, c and d read "4 hosts (a,
    // b, c, ...)".
    for (std::size_t i = 0; i < hosts.size() && i < 3; ++i) {
        named += (i ? ", " : "") + (hosts[i].empty() ? std::string("(none)") : Shown(hosts[i]));
    }
    if (hosts.size() > 3) {
        named += ", ...";
    }
    c.Warn("the access URLs name " + std::to_string(hosts.size()) + " hosts (" + named +
           "); the whole request goes to the first one's: " + Shown(requestURL));
}

Refusal ExplainRefusedRequest(const Context& c, const std::vector<KeptInput>& urls, const tavrin::Diagnostic& d,
                              const std::string& urlReason) {
    if (d.index < urls.size()) {
        const KeptInput& u = urls[d.index];
        c.Complain(u.Where(), urlReason, d.result);
        return {u.text, u.line, urlReason, CodeName(d.result)};
    }
    const std::string reason = d.reason == tavrin::Reason::kNoServer ? "every access URL is empty: there is no server"
                                                                     : std::string(tavrin::ReasonText(d.reason));
    c.Complain("access URLs", reason, d.result);
    return {"access URLs", 0, reason, CodeName(d.result)};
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

int FinishBuiltRequest(Context& c, const RequestParts& parts, const std::vector<KeptInput>& urls,
                       const std::string& requestURL, const std::string& body) {
    // The warning is given before the request is written and does not change the exit status.
    WarnOfHosts(c, urls, requestURL);
    WriteRequest(c, parts, &requestURL, body);
    return kExitOk;
}

}  // namespace tavrin_tool
