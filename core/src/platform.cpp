/*
 * Provides a shared token store for a system that cannot keep one: reading succeeds with no token,
 * forgetting succeeds with nothing to do, and storing fails, so the caller learns the sign-in was
 * not kept.
 */
#include "quom/platform.hpp"

namespace quom {

namespace {

class NoTokenStore final : public TokenStore {
public:
    Result<std::optional<std::string>> read_token() override { return std::optional<std::string>(); }
    Result<void> store_token(std::string_view) override { return Error{kNowhere}; }
    Result<void> forget_token() override { return {}; }

private:
    static constexpr const char* kNowhere = "This system has nowhere to keep the sign-in";
};

}  // namespace

TokenStore& no_token_store() {
    static NoTokenStore store;  // holds nothing, so sharing it is safe
    return store;
}

}  // namespace quom
