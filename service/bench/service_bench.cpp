// Figures of the Service under load, in one run:
//   - on SQLite, on PostgreSQL, and on PostgreSQL with blobs in an S3 store: 200 concurrent
//     uploads of 100 KB over loopback, lost or damaged (each read back and compared), and
//     the latency's median and 99th percentile; GET /api/me requests per second, with the
//     Service process's CPU time per request;
//   - two instances behind nginx on one PostgreSQL and one S3 store: 200 concurrent
//     uploads spread over both while one instance is killed (SIGKILL) and started again;
//     every upload that was acknowledged is read back through the other instance;
//   - GET /api/me through nginx to one instance, then to two.
//
//   service_bench PATH/TO/quom-service [postgres:CONNINFO [S3 [NGINX]]]
// S3 is "ENDPOINT BUCKET ACCESS_KEY SECRET_KEY" as service/tests/rgw.sh prints it. The
// keys reach the Service through its environment only. bench/service.sh starts a
// throw-away PostgreSQL server and S3 store and runs this.

#include "database.hpp"
#include "open_database.hpp"
#include "secrets.hpp"

#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <latch>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

namespace {

using namespace quom::service;
using Clock = std::chrono::steady_clock;

constexpr int kUploads = 200;
constexpr int kFramesPerUpload = 240;  // 240 x 417 bytes = 100,080 bytes
constexpr int kMeClients = 4;
constexpr auto kMeDuration = std::chrono::seconds(3);

struct Running {
    pid_t pid = -1;
    int port = 0;
};

// Where an instance keeps its upload bytes: on its disk, or in this S3 bucket.
struct S3Store {
    std::string endpoint;  // HOST:PORT
    std::string bucket;
};

// Starts the Service on a loopback port (0: a free one) and waits for its "listening" line.
Running start_service(const std::string& binary, const std::filesystem::path& data, const std::string& database,
                      const std::optional<S3Store>& s3 = std::nullopt, int port = 0) {
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> arguments = {binary,        "--listen",   listen,   "--data",
                                          data.string(), "--database", database, "--quota-mb",
                                          "100000",      "--threads",  "16",     "--database-connections",
                                          "16"};
    if (s3) {
        arguments.insert(arguments.end(), {"--blobs", "s3://" + s3->bucket, "--s3-endpoint", "http://" + s3->endpoint});
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string seen;
    char buffer[512];
    Running running{pid, 0};
    while (running.port == 0) {
        ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
        auto at = seen.find("listening on 127.0.0.1:");
        if (at != std::string::npos && seen.find(' ', at + 23) != std::string::npos) {
            running.port = std::stoi(seen.substr(at + 23));
        }
    }
    // Keep draining the Service's log so it never blocks on a full pipe.
    std::thread([fd = pipe_fds[0]] {
        char sink[512];
        while (read(fd, sink, sizeof sink) > 0) {}
        close(fd);
    }).detach();
    if (running.port == 0) std::fprintf(stderr, "the Service did not start:\n%s\n", seen.c_str());
    return running;
}

double cpu_seconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15; ++i) {
        fields >> field;
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string upload_bytes(std::mt19937& random) {
    std::string bytes;
    bytes.reserve(kFramesPerUpload * 417);
    for (int f = 0; f < kFramesPerUpload; ++f) {
        bytes += std::string("\xFF\xFB\x90\x00", 4);
        for (int i = 4; i < 417; ++i) bytes += static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

struct Figures {
    int stored = 0;
    int lost = 0;
    int damaged = 0;
    int refused = 0;  // not acknowledged (an instance died under it): no promise was made
    double p50_ms = 0;
    double p99_ms = 0;
    double me_per_second = 0;
    double cpu_us_per_me = 0;
};

// A bench account with a token, written straight into the records.
std::optional<std::string> bench_token(const std::string& database_url, const std::string& id) {
    auto database = open_database(database_url, 1);
    if (!database) {
        std::fprintf(stderr, "%s\n", database.error().c_str());
        return std::nullopt;
    }
    const std::string token = new_token();
    (void)(*database)->run("INSERT INTO users (id, email, created_at) VALUES ($1, $2, 0)", {id, id + "@example.com"});
    (void)(*database)->run("INSERT INTO tokens (hash, user_id, created_at) VALUES ($1, $2, 0)", {hash_hex(token), id});
    return token;
}

std::vector<std::string> upload_bodies() {
    std::mt19937 random(7);
    std::vector<std::string> bodies;
    for (int i = 0; i < kUploads; ++i) bodies.push_back(upload_bytes(random));
    return bodies;
}

// 200 uploads at once to PORT; `acknowledged` is called after each stored one. Fills the
// ids of the stored uploads and the latencies of all.
void upload_all(
    int port, const std::string& token, const std::vector<std::string>& bodies, std::vector<std::string>& ids,
    std::vector<double>& latencies, const std::function<void()>& acknowledged = [] {}) {
    std::string peaks;
    for (int i = 0; i < 120; ++i) peaks += (i ? ",50" : "50");
    ids.assign(kUploads, "");
    latencies.assign(kUploads, 0);
    std::latch ready(kUploads + 1);
    std::vector<std::thread> uploaders;
    for (int i = 0; i < kUploads; ++i) {
        uploaders.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(120);
            client.set_write_timeout(120);
            httplib::Headers headers{{"Authorization", "Bearer " + token}};
            headers.emplace("X-Title", "bench%20" + std::to_string(i));
            headers.emplace("X-Duration-Ms", "6000");
            headers.emplace("X-Peaks", peaks);
            ready.arrive_and_wait();
            auto begin = Clock::now();
            auto reply = client.Post("/api/uploads", headers, bodies[static_cast<size_t>(i)], "audio/mpeg");
            latencies[static_cast<size_t>(i)] = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            if (reply && reply->status == 200) {
                auto at = reply->body.find("\"id\":\"");
                if (at != std::string::npos) ids[static_cast<size_t>(i)] = reply->body.substr(at + 6, 16);
                acknowledged();
            }
        });
    }
    ready.arrive_and_wait();
    for (auto& thread : uploaders) thread.join();
}

// Every acknowledged upload read back through PORT and compared; the latencies' median and
// 99th percentile.
void check_uploads(int port, const std::vector<std::string>& bodies, const std::vector<std::string>& ids,
                   std::vector<double> latencies, bool missing_is_lost, Figures& figures) {
    httplib::Client reader("127.0.0.1", port);
    for (int i = 0; i < kUploads; ++i) {
        if (ids[static_cast<size_t>(i)].empty()) {
            ++(missing_is_lost ? figures.lost : figures.refused);
            continue;
        }
        auto back = reader.Get(("/s/" + ids[static_cast<size_t>(i)] + ".mp3").c_str());
        if (!back || back->status != 200) {
            ++figures.lost;
        } else if (back->body != bodies[static_cast<size_t>(i)]) {
            ++figures.damaged;
        } else {
            ++figures.stored;
        }
    }
    std::sort(latencies.begin(), latencies.end());
    figures.p50_ms = latencies[kUploads / 2];
    figures.p99_ms = latencies[kUploads * 99 / 100];
}

// GET /api/me from four keep-alive clients for three seconds: requests a second, and the
// CPU the given processes spent per request.
void measure_me(int port, const std::string& token, const std::vector<pid_t>& processes, Figures& figures) {
    const httplib::Headers auth{{"Authorization", "Bearer " + token}};
    std::atomic<long> served{0};
    std::atomic<bool> stop{false};
    auto cpu_now = [&] {
        double total = 0;
        for (pid_t pid : processes) total += cpu_seconds(pid);
        return total;
    };
    const double cpu_before = cpu_now();
    const auto begin = Clock::now();
    std::vector<std::thread> askers;
    for (int i = 0; i < kMeClients; ++i) {
        askers.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            while (!stop) {
                auto reply = client.Get("/api/me", auth);
                if (reply && reply->status == 200) ++served;
            }
        });
    }
    std::this_thread::sleep_for(kMeDuration);
    stop = true;
    for (auto& thread : askers) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double cpu = cpu_now() - cpu_before;
    figures.me_per_second = static_cast<double>(served) / seconds;
    figures.cpu_us_per_me = served ? cpu * 1e6 / static_cast<double>(served) : 0;
}

void stop_process(pid_t pid, int signal = SIGTERM) {
    if (pid <= 0) return;
    kill(pid, signal);
    waitpid(pid, nullptr, 0);
}

std::filesystem::path fresh_folder(const std::string& what) {
    const auto folder = std::filesystem::temp_directory_path() / ("quom-service-bench-" + what + "-" + random_hex(6));
    std::filesystem::create_directories(folder);
    return folder;
}

Figures measure(const std::string& binary, const std::string& database_url, const std::optional<S3Store>& s3,
                const std::string& account) {
    Figures figures;
    const auto data = fresh_folder("data");
    Running service = start_service(binary, data, database_url, s3);
    if (service.port == 0) return figures;
    if (auto token = bench_token(database_url, account)) {
        const auto bodies = upload_bodies();
        std::vector<std::string> ids;
        std::vector<double> latencies;
        upload_all(service.port, *token, bodies, ids, latencies);
        check_uploads(service.port, bodies, ids, latencies, true, figures);
        measure_me(service.port, *token, {service.pid}, figures);
    }
    stop_process(service.pid);
    std::filesystem::remove_all(data);
    return figures;
}

// A free loopback port, as the kernel hands one out (closed again at once).
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// nginx in the foreground, in a folder of its own, spreading requests over `upstreams`
// (round robin) on a free port. A request an instance fails before answering goes to the
// other, as nginx does for requests whose body it has buffered.
struct Nginx {
    pid_t pid = -1;
    int port = 0;
};

Nginx start_nginx(const std::string& nginx, const std::filesystem::path& folder, const std::vector<int>& upstreams) {
    Nginx proxy;
    proxy.port = free_port();
    std::filesystem::create_directories(folder / "logs");
    std::ofstream conf(folder / "nginx.conf");
    conf << "daemon off;\nworker_processes 1;\npid " << (folder / "nginx.pid").string() << ";\n"
         << "error_log " << (folder / "logs/error.log").string() << " warn;\n"
         << (geteuid() == 0 ? "user root;\n" : "") << "events { worker_connections 1024; }\n"
         << "http {\n  access_log off;\n  client_body_temp_path " << (folder / "body").string() << ";\n"
         << "  proxy_temp_path " << (folder / "proxy").string() << ";\n"
         << "  fastcgi_temp_path " << (folder / "fastcgi").string() << ";\n"
         << "  uwsgi_temp_path " << (folder / "uwsgi").string() << ";\n"
         << "  scgi_temp_path " << (folder / "scgi").string() << ";\n"
         << "  client_max_body_size 60m;\n  upstream quom {\n";
    for (int port : upstreams) conf << "    server 127.0.0.1:" << port << " max_fails=0;\n";
    conf << "    keepalive 32;\n  }\n  server {\n    listen 127.0.0.1:" << proxy.port << ";\n"
         << "    location / {\n      proxy_pass http://quom;\n      proxy_http_version 1.1;\n"
         << "      proxy_set_header Connection \"\";\n      proxy_set_header Host $host;\n"
         << "      proxy_read_timeout 120s;\n    }\n  }\n}\n";
    conf.close();
    proxy.pid = fork();
    if (proxy.pid == 0) {
        execlp(nginx.c_str(), nginx.c_str(), "-p", folder.c_str(), "-c", (folder / "nginx.conf").c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        httplib::Client probe("127.0.0.1", proxy.port);
        probe.set_connection_timeout(1);
        probe.set_read_timeout(2);
        if (probe.Get("/api/config")) return proxy;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "nginx did not start (see %s)\n", (folder / "logs/error.log").c_str());
    stop_process(proxy.pid);
    return {};
}

struct PairFigures {
    Figures uploads;          // through nginx, one instance killed and started again meanwhile
    Figures me_one;           // GET /api/me through nginx to one instance
    Figures me_two;           // ... and to two
    double killed_after = 0;  // acknowledged uploads when the instance was killed
};

PairFigures measure_pair(const std::string& binary, const std::string& database_url, const S3Store& s3,
                         const std::string& nginx) {
    PairFigures figures;
    const auto folder = fresh_folder("pair");
    Running first = start_service(binary, folder / "first", database_url, s3);
    Running second = start_service(binary, folder / "second", database_url, s3);
    auto token = bench_token(database_url, "bench-pair");
    if (first.port == 0 || second.port == 0 || !token) {
        stop_process(first.pid);
        stop_process(second.pid);
        return figures;
    }

    // /api/me through nginx to one instance, then to both.
    Nginx alone = start_nginx(nginx, folder / "nginx-one", {first.port});
    if (alone.port) measure_me(alone.port, *token, {first.pid, alone.pid}, figures.me_one);
    stop_process(alone.pid, SIGQUIT);
    Nginx proxy = start_nginx(nginx, folder / "nginx-two", {first.port, second.port});
    if (proxy.port) measure_me(proxy.port, *token, {first.pid, second.pid, proxy.pid}, figures.me_two);

    // 200 uploads through nginx; once a quarter are acknowledged the first instance is
    // killed outright, and started again on its port a moment later.
    const auto bodies = upload_bodies();
    std::vector<std::string> ids;
    std::vector<double> latencies;
    std::atomic<int> acknowledged{0};
    std::atomic<bool> killed{false};
    std::thread killer;
    if (proxy.port) {
        upload_all(proxy.port, *token, bodies, ids, latencies, [&] {
            if (++acknowledged < kUploads / 4 || killed.exchange(true)) return;
            figures.killed_after = acknowledged.load();
            kill(first.pid, SIGKILL);
            killer = std::thread([&] {
                waitpid(first.pid, nullptr, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                first = start_service(binary, folder / "first", database_url, s3, first.port);
            });
        });
        if (killer.joinable()) killer.join();
        // Every acknowledged upload, through the instance that was never killed.
        check_uploads(second.port, bodies, ids, latencies, false, figures.uploads);
    }
    stop_process(proxy.pid, SIGQUIT);
    stop_process(first.pid);
    stop_process(second.pid);
    std::filesystem::remove_all(folder);
    return figures;
}

std::optional<S3Store> s3_from(const std::string& text) {
    std::istringstream words(text);
    S3Store store;
    std::string access, secret;
    words >> store.endpoint >> store.bucket >> access >> secret;
    if (secret.empty()) return std::nullopt;
    // The Service takes its keys from the environment only; every instance inherits them.
    setenv("AWS_ACCESS_KEY_ID", access.c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", secret.c_str(), 1);
    return store;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: service_bench PATH/TO/quom-service [postgres:CONNINFO [S3 [NGINX]]]\n");
        return 2;
    }
    if (!secrets_init()) return 1;
    const std::optional<S3Store> s3 = argc > 3 ? s3_from(argv[3]) : std::nullopt;
    struct Setup {
        std::string name;
        std::string database;
        std::optional<S3Store> s3;
    };
    std::vector<Setup> setups = {{"SQLite", "", std::nullopt}};
    if (argc > 2) setups.push_back({"PostgreSQL", argv[2], std::nullopt});
    if (argc > 2 && s3) setups.push_back({"PostgreSQL+S3", argv[2], s3});

    std::vector<Figures> results;
    int account = 0;
    for (auto& [name, location, store] : setups) {
        if (location.empty()) {
            location = "sqlite:" +
                       (std::filesystem::temp_directory_path() / ("quom-bench-" + random_hex(6) + ".sqlite3")).string();
        }
        std::fprintf(stderr, "measuring %s…\n", name.c_str());
        results.push_back(measure(argv[1], location, store, "bench-" + std::to_string(account++)));
        if (location.starts_with("sqlite:")) {
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(location.substr(7) + suffix);
        }
    }
    std::printf("%-14s %9s %5s %8s %9s %9s %10s %13s\n", "store", "uploads", "lost", "damaged", "p50 ms", "p99 ms",
                "me req/s", "CPU us/req");
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& f = results[i];
        std::printf("%-14s %5d/%-3d %5d %8d %9.1f %9.1f %10.0f %13.1f\n", setups[i].name.c_str(), f.stored, kUploads,
                    f.lost, f.damaged, f.p50_ms, f.p99_ms, f.me_per_second, f.cpu_us_per_me);
    }
    if (results.size() >= 2 && results[0].me_per_second > 0) {
        std::printf("PostgreSQL / SQLite: %.2fx the GET /api/me rate, %.2fx the Service's CPU per request\n",
                    results[1].me_per_second / results[0].me_per_second,
                    results[0].cpu_us_per_me > 0 ? results[1].cpu_us_per_me / results[0].cpu_us_per_me : 0.0);
    }
    if (results.size() == 3 && results[1].p50_ms > 0) {
        std::printf("uploads, S3 store / disk store (PostgreSQL): %.2fx the p50, %.2fx the p99\n",
                    results[2].p50_ms / results[1].p50_ms, results[2].p99_ms / results[1].p99_ms);
    }
    bool pair_failed = false;
    if (argc > 4 && s3) {
        std::fprintf(stderr, "measuring two instances behind nginx…\n");
        const PairFigures pair = measure_pair(argv[1], argv[2], *s3, argv[4]);
        const Figures& f = pair.uploads;
        std::printf(
            "two instances behind nginx, PostgreSQL+S3, one killed (SIGKILL) after %.0f acknowledged uploads "
            "and started again:\n  %d acknowledged, %d refused while it died; of the acknowledged %d read "
            "back whole through the other, %d lost, %d damaged (goal: 0 lost, 0 damaged); p50 %.1f ms, p99 "
            "%.1f ms\n",
            pair.killed_after, kUploads - f.refused, f.refused, f.stored, f.lost, f.damaged, f.p50_ms, f.p99_ms);
        std::printf("GET /api/me through nginx: one instance %.0f req/s, two instances %.0f req/s (%.2fx)\n",
                    pair.me_one.me_per_second, pair.me_two.me_per_second,
                    pair.me_one.me_per_second > 0 ? pair.me_two.me_per_second / pair.me_one.me_per_second : 0.0);
        pair_failed = f.lost || f.damaged || f.stored == 0;
    }
    for (const auto& f : results)
        if (f.lost || f.damaged || f.stored != kUploads) return 1;
    return pair_failed ? 1 : 0;
}
