// Real HTTP servers from the system's packages, started by the test on a
// free port of 127.0.0.1 from a configuration it writes, and stopped by
// process id.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>

namespace tavrin_test {

// kNginxDebian: nginx with what Debian's nginx.conf adds (sendfile,
// tcp_nopush, gzip, MIME types), under which multipart answers end in a
// segment held back until the previous one is acknowledged.
enum class ServerKind { kNginx, kApache, kLighttpd, kCaddy, kH2o, kNginxDebian };

const char* ServerName(ServerKind kind);

// A certificate chain and its key (PEM files) for an https listener.
struct TlsFiles {
    std::string certFile;
    std::string keyFile;
    // When set, every request to /svc/api/v1/reps over https gets this JSON
    // (a batch service's fixed answer), $server_port in it standing for the
    // https port; no ' or \\ in it.
    std::string batchAnswer;
};

class RealServer {
public:
    // Starts `kind` serving a copy of the files of `contentDir` as they are now.
    // The copy, the configuration and the server's state lie in a fresh folder
    // under the system's temporary folder that the servers' users (www-data,
    // nobody) can read wherever the checkout is, removed when the server
    // stops; the logs are then copied to `workDir`/NAME. Throws
    // std::runtime_error with the reason when the program is missing or does
    // not answer within seconds.
    // With `tls` (nginx only), the same files are also served over https on
    // a second port, http's /to-https/PATH answers 301 to https's /PATH, and
    // https's /redirect?to=URL answers 302 to URL.
    static std::unique_ptr<RealServer> Start(ServerKind kind, const std::string& workDir, const std::string& contentDir,
                                             const TlsFiles* tls = nullptr);
    // SIGTERM, then waits (bounded) for the process to end and the port to close.
    ~RealServer();
    RealServer(const RealServer&) = delete;
    RealServer& operator=(const RealServer&) = delete;

    std::string Url(const std::string& path) const;
    std::string HttpsUrl(const std::string& path) const;
    int port() const { return m_port; }
    int httpsPort() const { return m_httpsPort; }
    ServerKind kind() const { return m_kind; }

private:
    RealServer(ServerKind kind, pid_t pid, int port, int httpsPort, std::string served, std::string logDir)
        : m_kind(kind),
          m_pid(pid),
          m_port(port),
          m_httpsPort(httpsPort),
          m_served(std::move(served)),
          m_logDir(std::move(logDir)) {}

    ServerKind m_kind;
    pid_t m_pid;
    int m_port;
    int m_httpsPort;       // 0: no https listener
    std::string m_served;  // the fresh folder: content/ and state/
    std::string m_logDir;  // where the logs go when the server stops
};

// A port of 127.0.0.1 that nothing listens on right now.
int FreeLoopbackPort();
// True when a connection to 127.0.0.1:port succeeds.
bool Accepts(int port);

}  // namespace tavrin_test
