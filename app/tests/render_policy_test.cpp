/*
 * Runs choose_render_policy over a table of renderer strings and chosen words, one parameterized
 * test per Case. Acceleration and software are checked separately because neither follows from the
 * other: llvmpipe forced to "always" expects Always with software still true.
 */
#include "render_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace quom::shell {
namespace {

struct Case {
    const char* name;
    std::optional<std::string_view> renderer;
    std::optional<std::string_view> chosen;
    Acceleration acceleration;
    // Expected true for a software renderer or no renderer at all, and also on a GPU when the
    // chosen word is "never".
    bool software;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RenderPolicyTest : public testing::TestWithParam<Case> {};

TEST_P(RenderPolicyTest, PicksAccelerationFromTheRenderer) {
    const Case& c = GetParam();
    const RenderPolicy policy = choose_render_policy(c.renderer, c.chosen);
    EXPECT_EQ(policy.acceleration, c.acceleration);
    EXPECT_EQ(policy.software, c.software);
}

// "Mesa DRI SWRAST" pins matching that ignores letter case. Case names become test name suffixes,
// so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Renderers, RenderPolicyTest,
    testing::Values(
        Case{"llvmpipe", "llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt, Acceleration::Never, true},
        Case{"softpipe", "softpipe", std::nullopt, Acceleration::Never, true},
        Case{"swrast", "Mesa DRI SWRAST", std::nullopt, Acceleration::Never, true},
        Case{"no_gl", std::nullopt, std::nullopt, Acceleration::Never, true},
        Case{"intel", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", std::nullopt, Acceleration::OnDemand, false},
        Case{"virgl", "virgl (AMD Radeon RX 6600)", std::nullopt, Acceleration::OnDemand, false},
        Case{"forced_on_llvmpipe", "llvmpipe (LLVM 15.0.6, 256 bits)", "always", Acceleration::Always, true},
        Case{"forced_off_on_a_gpu", "AMD Radeon RX 6600 (radeonsi)", "never", Acceleration::Never, true},
        Case{"on_demand_on_a_gpu", "AMD Radeon RX 6600 (radeonsi)", "on-demand", Acceleration::OnDemand, false},
        Case{"unknown_word_ignored", "AMD Radeon RX 6600 (radeonsi)", "fast", Acceleration::OnDemand, false}),
    [](const testing::TestParamInfo<Case>& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace quom::shell
