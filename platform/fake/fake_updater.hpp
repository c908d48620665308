#pragma once

// An updater that answers what the test scripted: the next check's reply, the pieces a
// download arrives in, and how the install ends.

#include "quom/updater.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace quom::fake {

class ScriptedUpdater final : public Updater {
public:
    Result<std::optional<AvailableUpdate>> check() override;
    Result<void> download_and_install(const AvailableUpdate& update, const DownloadProgress& progress) override;
    void restart() override;

    void answer_checks(Result<std::optional<AvailableUpdate>> reply);
    // A download arrives in these pieces with this announced size.
    void arrive_in(std::vector<uint64_t> pieces, std::optional<uint64_t> total);
    // Every install after this fails with the text; nullopt lets them succeed.
    void fail_installs_with(std::optional<std::string> text);

    std::vector<std::string> installed_versions() const;
    int restarts() const;

private:
    mutable std::mutex lock_;  // guards everything below
    Result<std::optional<AvailableUpdate>> reply_ = std::optional<AvailableUpdate>();
    std::vector<uint64_t> pieces_;
    std::optional<uint64_t> total_;
    std::optional<std::string> install_failure_;
    std::vector<std::string> installed_;
    int restarts_ = 0;
};

}  // namespace quom::fake
