// Figures of the Service under load, on SQLite and on PostgreSQL in one run:
//   - 200 concurrent uploads of 100 KB over loopback: lost or damaged (each read back and
//     compared), and the latency's median and 99th percentile;
//   - GET /api/me requests per second, with the Service process's CPU time per request.
//
//   service_bench PATH/TO/quom-service [postgres:CONNINFO]
// bench/service.sh starts a throw-away PostgreSQL server and runs this.

#include "database.hpp"
#include "open_database.hpp"
#include "secrets.hpp"

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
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

// Starts the Service on a free loopback port and waits for its "listening" line.
Running start_service(const std::string& binary, const std::filesystem::path& data, const std::string& database) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        execl(binary.c_str(), binary.c_str(), "--listen", "127.0.0.1:0", "--data", data.c_str(), "--database",
              database.c_str(), "--quota-mb", "100000", "--threads", "16", "--database-connections", "16",
              static_cast<char*>(nullptr));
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
    double p50_ms = 0;
    double p99_ms = 0;
    double me_per_second = 0;
    double cpu_us_per_me = 0;
};

Figures measure(const std::string& binary, const std::string& database_url) {
    Figures figures;
    const auto data = std::filesystem::temp_directory_path() / ("quom-service-bench-" + random_hex(6));
    std::filesystem::create_directories(data);
    Running service = start_service(binary, data, database_url);
    if (service.port == 0) return figures;

    // One account with a token, written straight into the records.
    auto database = open_database(database_url, 1);
    if (!database) {
        std::fprintf(stderr, "%s\n", database.error().c_str());
        return figures;
    }
    const std::string token = new_token();
    (void)(*database)->run("INSERT INTO users (id, email, created_at) VALUES ('bench', 'bench@example.com', 0)");
    (void)(*database)->run("INSERT INTO tokens (hash, user_id, created_at) VALUES ($1, 'bench', 0)", {hash_hex(token)});
    const httplib::Headers auth{{"Authorization", "Bearer " + token}};

    std::mt19937 random(7);
    std::vector<std::string> bodies;
    for (int i = 0; i < kUploads; ++i) bodies.push_back(upload_bytes(random));
    std::string peaks;
    for (int i = 0; i < 120; ++i) peaks += (i ? ",50" : "50");

    std::vector<double> latencies(kUploads, 0);
    std::vector<std::string> ids(kUploads);
    std::latch ready(kUploads + 1);
    std::vector<std::thread> uploaders;
    for (int i = 0; i < kUploads; ++i) {
        uploaders.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", service.port);
            client.set_read_timeout(120);
            client.set_write_timeout(120);
            httplib::Headers headers = auth;
            headers.emplace("X-Title", "bench%20" + std::to_string(i));
            headers.emplace("X-Duration-Ms", "6000");
            headers.emplace("X-Peaks", peaks);
            ready.arrive_and_wait();
            auto begin = Clock::now();
            auto reply = client.Post("/api/uploads", headers, bodies[static_cast<size_t>(i)], "audio/mpeg");
            latencies[static_cast<size_t>(i)] = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            if (!reply) {
                std::fprintf(stderr, "upload %d: %s after %.0f ms\n", i, httplib::to_string(reply.error()).c_str(),
                             std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            } else if (reply->status != 200) {
                std::fprintf(stderr, "upload %d: status %d %s\n", i, reply->status, reply->body.c_str());
            }
            if (reply && reply->status == 200) {
                auto at = reply->body.find("\"id\":\"");
                if (at != std::string::npos) ids[static_cast<size_t>(i)] = reply->body.substr(at + 6, 16);
            }
        });
    }
    ready.arrive_and_wait();
    for (auto& thread : uploaders) thread.join();
    httplib::Client reader("127.0.0.1", service.port);
    for (int i = 0; i < kUploads; ++i) {
        if (ids[static_cast<size_t>(i)].empty()) {
            ++figures.lost;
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

    std::atomic<long> served{0};
    std::atomic<bool> stop{false};
    const double cpu_before = cpu_seconds(service.pid);
    const auto begin = Clock::now();
    std::vector<std::thread> askers;
    for (int i = 0; i < kMeClients; ++i) {
        askers.emplace_back([&] {
            httplib::Client client("127.0.0.1", service.port);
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
    const double cpu = cpu_seconds(service.pid) - cpu_before;
    figures.me_per_second = static_cast<double>(served) / seconds;
    figures.cpu_us_per_me = served ? cpu * 1e6 / static_cast<double>(served) : 0;

    kill(service.pid, SIGTERM);
    waitpid(service.pid, nullptr, 0);
    std::filesystem::remove_all(data);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: service_bench PATH/TO/quom-service [postgres:CONNINFO]\n");
        return 2;
    }
    if (!secrets_init()) return 1;
    std::vector<std::pair<std::string, std::string>> stores = {{"SQLite", ""}};
    if (argc > 2) stores.emplace_back("PostgreSQL", argv[2]);

    std::vector<Figures> results;
    for (auto& [name, location] : stores) {
        if (location.empty()) {
            location = "sqlite:" +
                       (std::filesystem::temp_directory_path() / ("quom-bench-" + random_hex(6) + ".sqlite3")).string();
        }
        std::fprintf(stderr, "measuring %s…\n", name.c_str());
        results.push_back(measure(argv[1], location));
        if (location.starts_with("sqlite:")) {
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(location.substr(7) + suffix);
        }
    }
    std::printf("%-11s %9s %5s %8s %9s %9s %10s %13s\n", "store", "uploads", "lost", "damaged", "p50 ms", "p99 ms",
                "me req/s", "CPU us/req");
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& f = results[i];
        std::printf("%-11s %5d/%-3d %5d %8d %9.1f %9.1f %10.0f %13.1f\n", stores[i].first.c_str(), f.stored, kUploads,
                    f.lost, f.damaged, f.p50_ms, f.p99_ms, f.me_per_second, f.cpu_us_per_me);
    }
    if (results.size() == 2 && results[0].me_per_second > 0) {
        std::printf("PostgreSQL / SQLite: %.2fx the GET /api/me rate, %.2fx the Service's CPU per request\n",
                    results[1].me_per_second / results[0].me_per_second,
                    results[0].cpu_us_per_me > 0 ? results[1].cpu_us_per_me / results[0].cpu_us_per_me : 0.0);
    }
    for (const auto& f : results)
        if (f.lost || f.damaged || f.stored != kUploads) return 1;
    return 0;
}
