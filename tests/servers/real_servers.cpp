/*
 * Runs installed web servers as child processes for tests. Start copies the content into a fresh
 * folder, has a configuration written for a probed port, forks the program and polls until it
 * accepts connections, with up to three attempts on new ports. The object it returns owns the
 * process and the folder, and its destructor stops the one, saves the logs and then deletes the
 * other. Modes and ownership are set explicitly along the way, because a server started by root
 * gives up its rights and must still reach its files.
 */
#include "real_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavrin_test {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A command for Spawn. `path` is absolute, since execv does not search PATH; `args` leaves out
// argv[0], which Spawn puts in front; `env` entries have the form NAME=value.
struct Program {
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> env;  // added to the environment
};

// Truncates an existing file, so that a further attempt in Start replaces the configuration that
// named the previous port.
void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The chmod is needed because the umask may narrow the mode given to mkdir. A folder that already
// exists is accepted, which a repeated Configure call relies on.
void MakeDir(const std::string& path) {
    ::mkdir(path.c_str(), 0755);
    ::chmod(path.c_str(), 0755);
}

// As root, the servers drop to www-data, which must own their state folders.
bool AsRoot() {
    return ::geteuid() == 0;
}

// Without root the server runs as the test's own user, which already owns the folder, so there is
// nothing to hand over. A system without a www-data user is passed over too.
void GiveToServerUser(const std::string& path) {
    if (!AsRoot()) {
        return;
    }
    if (const passwd* p = ::getpwnam("www-data")) {
        if (::chown(path.c_str(), p->pw_uid, p->pw_gid) != 0) {
            throw std::runtime_error("cannot hand " + path + " to www-data");
        }
    }
}

// Whether every user may enter the folder and each folder above it.
bool EnterableByAll(const fs::path& folder) {
    // Goes up from the folder to the root: for /tmp/a it checks /tmp/a, /tmp and /. One folder
    // without the execute bit for others is enough to shut the servers' user out of everything
    // below it.
    for (fs::path p = fs::absolute(folder);; p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            return false;
        }
        if (p == p.root_path()) {
            return true;
        }
    }
}

// A fresh folder (0755) under the system's temporary folder, or under /tmp
// when that one is private: the servers' users reach it wherever the
// checkout lies.
std::string FreshServedFolder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec || !EnterableByAll(base)) {
        base = "/tmp";
    }
    std::string folder = (base / "tavrin-server.XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so `folder` then holds the real name. It
    // creates the folder with mode 0700, which the chmod opens up to other users.
    if (::mkdtemp(folder.data()) == nullptr || ::chmod(folder.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make a folder under " + base.string());
    }
    return folder;
}

// A copy of the content, every folder 0755 and every file 0644, so that the
// server's user reads it.
void CopyContent(const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive);
    // The recursive iterator does not visit its starting folder, so that one gets its mode here.
    fs::permissions(to, fs::perms(0755));
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(to)) {
        fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
    }
}

// The logs of a server's state folder, copied beside the test's own files.
void KeepLogs(const std::string& state, const std::string& logDir) {
    // The error code keeps a missing state folder or a failed copy from throwing: this runs in
    // Start's cleanup, where another exception is being handled, and in the destructor.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(state, ec)) {
        if (e.path().extension() == ".log") {
            fs::copy_file(e.path(), logDir + "/" + e.path().filename().string(), fs::copy_options::overwrite_existing,
                          ec);
        }
    }
}

// nginx's https server block, and the http locations that send to it.
std::string NginxTls(const std::string& content, const TlsFiles* tls, int httpsPort, std::string& redirect) {
    // Without TLS both results stay empty: the returned server block and `redirect`, which the
    // caller places inside the plain http server block.
    if (tls == nullptr) {
        return "";
    }
    const std::string p = std::to_string(httpsPort);
    redirect =
        "    location /to-https/ {\n      rewrite ^/to-https/(.*)$ https://127.0.0.1:" + p + "/$1 permanent;\n    }\n";
    std::string service;
    if (!tls->batchAnswer.empty()) {
        // The answer is placed between single quotes in the configuration, where a quote would end
        // the string and a backslash would start an escape.
        if (tls->batchAnswer.find_first_of("'\\") != std::string::npos) {
            throw std::runtime_error("the fixed batch answer cannot go in nginx's configuration as it is");
        }
        service = "    location = /svc/api/v1/reps {\n      default_type application/json;\n      return 200 '" +
                  tls->batchAnswer + "';\n    }\n";
    }
    return "  server {\n    listen 127.0.0.1:" + p + " ssl;\n    ssl_certificate " + tls->certFile +
           ";\n    ssl_certificate_key " + tls->keyFile + ";\n    root " + content + ";\n" + service +
           "    location = /redirect {\n      return 302 $arg_to;\n    }\n  }\n";
}

// Writes the configuration for one attempt and returns the command that runs it. The servers must
// stay in the foreground ("daemon off", -DFOREGROUND, -D): Start watches the process id it forked,
// and a server that detached itself would look as if it had exited.
Program Configure(ServerKind kind, const std::string& dir, const std::string& content, int port, const TlsFiles* tls,
                  int httpsPort) {
    if (tls != nullptr && kind != ServerKind::kNginx && kind != ServerKind::kNginxDebian) {
        throw std::runtime_error(std::string("no https listener for ") + ServerName(kind) + " in this fixture");
    }
    const std::string p = std::to_string(port);
    // Run by root, the Apache, lighttpd and h2o configurations name www-data as the user to switch
    // to; otherwise those lines are left out and the server keeps the test's user.
    const bool root = AsRoot();
    switch (kind) {
        case ServerKind::kNginx:
        case ServerKind::kNginxDebian: {
            const std::string debian =
                kind == ServerKind::kNginxDebian
                    ? "  sendfile on;\n  tcp_nopush on;\n  types_hash_max_size 2048;\n"
                      "  include /etc/nginx/mime.types;\n  default_type application/octet-stream;\n"
                      "  gzip on;\n"
                    : "";
            std::string redirect;
            const std::string tlsServer = NginxTls(content, tls, httpsPort, redirect);
            // nginx sets up its temporary folders at startup, even for modules not used here, so
            // each is pointed into the state folder instead of a system path the test's user may
            // not be able to write.
            for (const char* sub : {"/body", "/proxy", "/fastcgi", "/uwsgi", "/scgi"}) {
                MakeDir(dir + sub);
            }
            Write(dir + "/nginx.conf", "daemon off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\nerror_log " +
                                           dir + "/error.log warn;\nevents { worker_connections 512; }\nhttp {\n" +
                                           debian + "  access_log off;\n  client_body_temp_path " + dir +
                                           "/body;\n"
                                           "  proxy_temp_path " +
                                           dir + "/proxy;\n  fastcgi_temp_path " + dir +
                                           "/fastcgi;\n  uwsgi_temp_path " + dir + "/uwsgi;\n  scgi_temp_path " + dir +
                                           "/scgi;\n  server {\n    listen 127.0.0.1:" + p + ";\n    root " + content +
                                           ";\n" + redirect + "  }\n" + tlsServer + "}\n");
            return {"/usr/sbin/nginx", {"-c", dir + "/nginx.conf", "-p", dir}, {}};
        }
        case ServerKind::kApache:
            // Loads just what the configuration needs: a processing module, authz_core for the
            // Require line and mime for TypesConfig. The mutex files go into the state folder too.
            Write(dir + "/apache2.conf",
                  "ServerRoot /etc/apache2\nServerName 127.0.0.1\nListen 127.0.0.1:" + p + "\nPidFile " + dir +
                      "/apache2.pid\nErrorLog " + dir + "/error.log\nMutex file:" + dir +
                      "\nLoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so\n"
                      "LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so\n"
                      "LoadModule mime_module /usr/lib/apache2/modules/mod_mime.so\nTypesConfig /etc/mime.types\n" +
                      (root ? "User www-data\nGroup www-data\n" : "") + "DocumentRoot " + content + "\n<Directory " +
                      content + ">\n  Require all granted\n</Directory>\n");
            return {"/usr/sbin/apache2", {"-f", dir + "/apache2.conf", "-DFOREGROUND"}, {}};
        case ServerKind::kLighttpd:
            // The whole state folder changes owner before the server starts, since its files there
            // are used after the switch to www-data.
            GiveToServerUser(dir);
            Write(dir + "/lighttpd.conf", "server.document-root = \"" + content +
                                              "\"\nserver.bind = \"127.0.0.1\"\nserver.port = " + p +
                                              "\nserver.pid-file = \"" + dir + "/lighttpd.pid\"\nserver.errorlog = \"" +
                                              dir + "/error.log\"\n" +
                                              (root ? "server.username = \"www-data\"\nserver.groupname = "
                                                      "\"www-data\"\n"
                                                    : ""));
            return {"/usr/sbin/lighttpd", {"-D", "-f", dir + "/lighttpd.conf"}, {}};
        case ServerKind::kCaddy:
            MakeDir(dir + "/data");
            MakeDir(dir + "/config");
            // Turning the admin endpoint off keeps Caddy from opening a second listener on a fixed
            // port, which could clash with another instance. The environment below moves its data
            // and configuration folders into the state folder, away from the user's home.
            Write(dir + "/Caddyfile", "{\n  admin off\n  auto_https off\n}\nhttp://127.0.0.1:" + p +
                                          " {\n  bind 127.0.0.1\n  root * " + content + "\n  file_server\n}\n");
            return {"/usr/bin/caddy",
                    {"run", "--config", dir + "/Caddyfile", "--adapter", "caddyfile"},
                    {"XDG_DATA_HOME=" + dir + "/data", "XDG_CONFIG_HOME=" + dir + "/config", "HOME=" + dir}};
        case ServerKind::kH2o:
            GiveToServerUser(dir);
            Write(dir + "/h2o.conf",
                  "listen:\n  host: 127.0.0.1\n  port: " + p + "\npid-file: " + dir + "/h2o.pid\nerror-log: " + dir +
                      "/error.log\n" + (root ? "user: www-data\n" : "") +
                      "hosts:\n  default:\n    paths:\n      /:\n        file.dir: " + content + "\n");
            return {"/usr/bin/h2o", {"-c", dir + "/h2o.conf"}, {}};
    }
    // Reached only by a value outside the enumeration, as each case above returns.
    throw std::runtime_error("unknown server");
}

pid_t Spawn(const Program& program, const std::string& log) {
    // Built before the fork, so that parent and child each have the strings; execv gets pointers
    // into the child's copy.
    std::vector<std::string> argv{program.path};
    argv.insert(argv.end(), program.args.begin(), program.args.end());
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("cannot fork");
    }
    // The child either becomes the server or ends with _exit, which skips the exit handlers and
    // stream flushing inherited from the test process. Start sees a failed execv as an early exit.
    if (pid == 0) {
        // Truncated at each start, so the output quoted in an error comes from the latest attempt.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            ::dup2(null, 0);
        }
        // putenv keeps the pointer instead of copying the string; `program` outlives the execv
        // call, so the pointers stay valid.
        for (const auto& e : program.env) {
            ::putenv(const_cast<char*>(e.c_str()));
        }
        std::vector<char*> raw;
        for (auto& a : argv) {
            raw.push_back(const_cast<char*>(a.c_str()));
        }
        // execv finds the end of the argument list by this null pointer.
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for `pid` to end, at most `limit`; true when it did.
bool Reap(pid_t pid, std::chrono::milliseconds limit) {
    // waitpid has no timeout of its own, so it is polled every 10 ms without blocking, against a
    // steady clock that changes to the system time do not affect.
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, for instance because it was reaped
        // before; that counts as ended.
        if (r == pid || (r < 0 && errno == ECHILD)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string Tail(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the last 600 bytes, where the reason for a failed start is likeliest: a text of 1000
    // bytes is cut at 400. A missing file gives an empty string.
    return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

}  // namespace

// The name is also the log folder's name under the work folder, so the two nginx kinds need
// different ones to keep their logs apart.
const char* ServerName(ServerKind kind) {
    switch (kind) {
        case ServerKind::kNginx: return "nginx";
        case ServerKind::kApache: return "apache";
        case ServerKind::kLighttpd: return "lighttpd";
        case ServerKind::kCaddy: return "caddy";
        case ServerKind::kH2o: return "h2o";
        case ServerKind::kNginxDebian: return "nginx_debian";
    }
    return "?";
}

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Binding to port 0 lets the kernel choose. The socket is closed again before the number is
    // returned, so nothing reserves the port and another process can take it; Start makes up for
    // that by trying again.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // Tells only that something listens on the port; no request is sent, and the connection is
    // closed at once.
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

std::unique_ptr<RealServer> RealServer::Start(ServerKind kind, const std::string& workDir,
                                              const std::string& contentDir, const TlsFiles* tls) {
    const std::string logDir = workDir + "/" + ServerName(kind);
    MakeDir(workDir);
    MakeDir(logDir);
    const std::string served = FreshServedFolder();
    const std::string dir = served + "/state";
    const std::string content = served + "/content";
    // For the failure path. The logs lie inside the folder being deleted, so they are copied out
    // first.
    const auto discard = [&] {
        KeepLogs(dir, logDir);
        std::error_code ec;
        fs::remove_all(served, ec);
    };
    try {
        CopyContent(contentDir, content);
        MakeDir(dir);
        std::string why;
        // A port taken between the probe and the server's bind: try another.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int port = FreeLoopbackPort();
            int httpsPort = 0;
            // Both probes release their port, so the second may return the same number; it is
            // repeated until the two differ. Without TLS the port stays 0, which means no https
            // listener from here on.
            while (tls != nullptr && (httpsPort == 0 || httpsPort == port)) {
                httpsPort = FreeLoopbackPort();
            }
            const Program program = Configure(kind, dir, content, port, tls, httpsPort);
            // Checked before forking, so that a missing package is named as the reason and not
            // seen as a server that exited at once.
            if (::access(program.path.c_str(), X_OK) != 0) {
                throw std::runtime_error(std::string(ServerName(kind)) + " is not installed (" + program.path +
                                         "): the package list in .ci/deps installs it");
            }
            const std::string log = dir + "/output.log";
            const pid_t pid = Spawn(program, log);
            const auto until = Clock::now() + std::chrono::seconds(10);
            bool exited = false;
            while (Clock::now() < until) {
                // With TLS both listeners must accept before the server counts as started, as a
                // test may use either URL right away.
                if (Accepts(port) && (httpsPort == 0 || Accepts(httpsPort))) {
                    // The constructor is private, so make_unique cannot call it. From here the
                    // object answers for the process and the folder, and `discard` is not run.
                    return std::unique_ptr<RealServer>(new RealServer(kind, pid, port, httpsPort, served, logDir));
                }
                int status = 0;
                // Besides noticing an early exit, such as a failed bind, this reaps the child.
                // `exited` then prevents the kill below from hitting a process id that may already
                // belong to another process.
                if (::waitpid(pid, &status, WNOHANG) == pid) {
                    exited = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Still running but not accepting after 10 seconds: it is killed and reaped before the
            // next attempt uses the same state folder.
            if (!exited) {
                ::kill(pid, SIGKILL);
                Reap(pid, std::chrono::seconds(5));
            }
            why = Tail(log) + Tail(dir + "/error.log");
        }
        throw std::runtime_error(std::string(ServerName(kind)) + " did not start: " + why);
    } catch (...) {
        // The catch covers everything after the folder was made, including a failed copy or a
        // missing program, and passes the original exception on.
        discard();
        throw;
    }
}

RealServer::~RealServer() {
    ::kill(m_pid, SIGTERM);
    // The server gets 10 seconds to end on SIGTERM; after that SIGKILL, which it cannot ignore,
    // and 5 more seconds to be reaped.
    if (!Reap(m_pid, std::chrono::seconds(10))) {
        ::kill(m_pid, SIGKILL);
        Reap(m_pid, std::chrono::seconds(5));
    }
    // The end of the main process does not prove that its child processes have let go of the
    // listening socket, so the http port is watched as well, for at most 5 seconds.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Accepts(m_port) && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Copied after the server has stopped, so that its last messages are included, and before the
    // folder that holds them is removed.
    KeepLogs(m_served + "/state", m_logDir);
    std::error_code ec;
    fs::remove_all(m_served, ec);
}

std::string RealServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string RealServer::HttpsUrl(const std::string& path) const {
    if (m_httpsPort == 0) {
        throw std::runtime_error(std::string(ServerName(m_kind)) + " was started without https");
    }
    return "https://127.0.0.1:" + std::to_string(m_httpsPort) + path;
}

}  // namespace tavrin_test
